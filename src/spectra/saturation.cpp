#include "spectra/spectra.h"

namespace lxspectra {

std::size_t Saturated(const std::uint16_t* samples, std::size_t n, std::int64_t threshold) {
    if (threshold <= 0) return n;
    if (threshold > 0xFFFF) return 0;
    const auto at = static_cast<std::uint16_t>(threshold);
    // Counted in 32 bits (the C interface passes at most INT32_MAX samples),
    // which lets the loop run on vectors.
    std::uint32_t hits = 0;
    for (std::size_t k = 0; k < n; ++k) hits += samples[k] >= at;
    return hits;
}

}  // namespace lxspectra
