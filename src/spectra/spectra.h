// The processing core behind lxspectra.h. Every operation reads and writes
// only the caller's buffers; the C exports check the arguments and call these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lxspectra.h"

namespace lxspectra {

// Wavelength of pixels 1..n into out[0..n).
void Wavelengths(const double a[4], double* out, std::size_t n);

// Running mean; `scans` already in `mean` (0: copy). Returns scans + 1.
std::int32_t AverageAdd(double* mean, const std::uint16_t* samples, std::size_t n, std::int32_t scans);

// Symmetrically shrinking boxcar; in and out distinct.
void Boxcar(const double* in, double* out, std::size_t n, std::size_t halfWidth);

void SubtractDark(const double* sample, const double* dark, double* out, std::size_t n);

// Returns the pixels without a usable ratio (see LXSRatio).
std::size_t Ratio(int mode, const double* sample, const double* dark, const double* reference, double* out,
                  std::size_t n);

std::size_t Saturated(const std::uint16_t* samples, std::size_t n, std::int64_t threshold);

// Returns the peaks found; writes the `capacity` highest, in position order.
std::size_t Peaks(const double* values, const double* wavelengths, std::size_t n, double minHeight, LXSPeak* out,
                  std::size_t capacity);

}  // namespace lxspectra
