#include <cmath>
#include <cstdint>
#include <limits>

#include "spectra/curve.h"
#include "spectra/spectra.h"

namespace lxspectra {
namespace {

// How close, in steps, a grid point must come to stop to be stop: far above
// the rounding of (stop - start) / step on grids of up to millions of
// points, far below a step.
constexpr double ON_GRID = 1e-9;

}  // namespace

std::int64_t GridSize(double start, double stop, double step) {
    if (!std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(step) || step == 0.0) return -1;
    const double steps = (stop - start) / step;
    if (!(steps > -ON_GRID) || !(steps < static_cast<double>(INT32_MAX))) return -1;
    const std::int64_t n = static_cast<std::int64_t>(std::floor(steps + ON_GRID)) + 1;
    return n <= INT32_MAX ? n : -1;
}

double GridPoint(double start, double stop, double step, std::size_t i) {
    const double x = start + static_cast<double>(i) * step;
    return std::fabs(x - stop) <= ON_GRID * std::fabs(step) ? stop : x;
}

void Grid(double start, double stop, double step, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = GridPoint(start, stop, step, i);
}

std::size_t Interpolate(const double* x, const double* y, std::size_t points, const double* at, double* out,
                        std::size_t n) {
    const Curve curve(x, y, points);
    std::size_t missing = 0;
    for (std::size_t k = 0; k < n; ++k) {
        out[k] = curve.At(at[k]);
        missing += std::isnan(out[k]);
    }
    return missing;
}

void Resample(const double* axis, const double* values, std::size_t count, double start, double stop, double step,
              double* out, std::size_t n) {
    const Curve curve(axis, values, count);
    for (std::size_t i = 0; i < n; ++i) out[i] = curve.At(GridPoint(start, stop, step, i));
}

}  // namespace lxspectra
