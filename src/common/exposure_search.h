// The exposure search both sensors run: acquire, compare the spectrum's peak
// with the target window, scale the exposure, until the peak lies in the
// window or the exposure leaves the policy's range. What differs between the
// sensors is data: the policy record.
#pragma once

#include <cstdint>
#include <functional>

#include "common/console.h"

namespace lx {

struct ExposureSearchPolicy {
    // What a spectrum of zeros does: scale the exposure tenfold, or end the
    // search at `highest` at once (the tenfold step is unbounded).
    enum class Dark { Tenfold, EndAtHighest };

    std::int32_t start;    // the first exposure tried
    std::int32_t lowest;   // an exposure scaled below this ends the search with it
    std::int32_t highest;  // an exposure scaled above this ends the search with it
    Dark dark;
    std::int32_t iterations;  // adjusted acquisitions before the search gives up at `highest`
};

// Acquires at `exposure`; false when no spectrum came, else the peak in `*peak`.
using AcquirePeak = std::function<bool(std::int32_t exposure, std::int32_t* peak)>;

// Runs the search for a peak from 95 % of `target` up to `target`; logs one
// line per adjusted acquisition. Returns the exposure found, the range's end
// it ran into, or 0 as soon as an acquisition failed.
std::int32_t SearchExposure(const ExposureSearchPolicy& policy, std::int32_t target, Console& out,
                            const AcquirePeak& acquire);

}  // namespace lx
