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

// Robust noise: the median magnitude of differences `lag` samples apart,
// scaled to the standard deviation of white noise.
double Noise(const double* values, std::size_t n, std::size_t lag);

// Local maxima standing at least minProminence above their surroundings,
// one per line; returns how many, writes the `capacity` most prominent in
// position order.
std::size_t Lines(const double* values, const double* wavelengths, std::size_t n, double minProminence,
                  double minDistance, LXSPeak* out, std::size_t capacity);

// The corrections: each returns the pixels it marked missing (NaN).
std::size_t Nonlinearity(const double* coefficients, std::size_t terms, const double* counts, double* out,
                         std::size_t n);
std::size_t Blackbody(double kelvin, const double* wavelengths, double* out, std::size_t n);
std::size_t Response(const double* lamp, const double* lampValues, double* out, std::size_t n);
std::size_t ApplyResponse(const double* sample, const double* response, double* out, std::size_t n);

// Wavelengths to LXS_AXIS_*; returns the values marked missing.
std::size_t ConvertAxis(int axis, const double* wavelengths, double laserNm, double* out, std::size_t n);

// The points of start:stop:step, -1 when they make no grid (see LXSGrid).
std::int64_t GridSize(double start, double stop, double step);
void Grid(double start, double stop, double step, double* out, std::size_t n);

// Over an axis that Curve::Monotonic accepts. Interpolate and Bands return
// the points and bands marked missing.
std::size_t Interpolate(const double* x, const double* y, std::size_t points, const double* at, double* out,
                        std::size_t n);
void Resample(const double* axis, const double* values, std::size_t count, double start, double stop, double step,
              double* out, std::size_t n);
std::size_t Bands(const double* axis, const double* values, std::size_t count, const LXSBand* bands,
                  std::size_t bandCount, double* integrals, double* means);

}  // namespace lxspectra
