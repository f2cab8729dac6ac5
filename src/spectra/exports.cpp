// The C interface: argument checks, then the processing core.
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

#include "spectra/curve.h"
#include "spectra/spectra.h"

namespace {

// Every refusal: the drivers' status, negated so that it cannot be taken for
// a count.
constexpr std::int32_t REFUSED = -LX_BAD_ARGUMENT;

// Used only on counts already checked to be non-negative, so the conversion keeps the value.
std::size_t Size(std::int32_t count) { return static_cast<std::size_t>(count); }

// True when [a, a+n) and [b, b+n) share an element.
bool Overlap(const double* a, const double* b, std::size_t n) {
    // std::less gives a total order even for pointers into different buffers, where a plain <
    // comparison would be unspecified.
    const std::less<const double*> before;
    // Two half-open ranges of equal length meet exactly when each starts before the other ends.
    return n > 0 && before(a, b + n) && before(b, a + n);
}

// True when the byte ranges of two buffers of different lengths (or
// types) share a byte; null or empty buffers share none.
template <typename A, typename B>
bool Overlap(const A* a, std::size_t na, const B* b, std::size_t nb) {
    if (a == nullptr || b == nullptr || na == 0 || nb == 0) return false;
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    const std::less<const unsigned char*> before;
    // Compared as bytes, na * sizeof(A) against nb * sizeof(B), so buffers of different element
    // types and lengths can be tested against each other.
    return before(pa, pb + nb * sizeof(B)) && before(pb, pa + na * sizeof(A));
}

bool Finite(const double* v, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

}  // namespace

extern "C" {

int32_t LXSWavelengths(const double a[4], double* out, int32_t count) {
    // The count is returned on success, so callers tell it from REFUSED by its sign.
    if (a == nullptr || out == nullptr || count < 0) return REFUSED;
    lxspectra::Wavelengths(a, out, Size(count));
    return count;
}

int32_t LXSAverageAdd(double* mean, const uint16_t* samples, int32_t count, int32_t scans) {
    // scans == INT32_MAX is refused because AverageAdd returns scans + 1, which would not fit in
    // int32_t.
    if (mean == nullptr || samples == nullptr || count < 0 || scans < 0 || scans == INT32_MAX) return REFUSED;
    return lxspectra::AverageAdd(mean, samples, Size(count), scans);
}

int32_t LXSBoxcar(const double* in, double* out, int32_t count, int32_t halfWidth) {
    // Boxcar fills out while it still reads in, and uses memcpy when the width is zero, so the two
    // may not share an element.
    if (in == nullptr || out == nullptr || count < 0 || halfWidth < 0 || Overlap(in, out, Size(count))) return REFUSED;
    lxspectra::Boxcar(in, out, Size(count), Size(halfWidth));
    return count;
}

int32_t LXSSubtractDark(const double* sample, int32_t sampleExposure, const double* dark, int32_t darkExposure,
                        double* out, int32_t count) {
    if (sample == nullptr || dark == nullptr || out == nullptr || count < 0) return REFUSED;
    // The subtraction is done even when the exposures differ; the mismatch only changes the status
    // returned, which is LX_OK rather than a count.
    lxspectra::SubtractDark(sample, dark, out, Size(count));
    return sampleExposure == darkExposure ? LX_OK : LXS_EXPOSURE_DIFFERS;
}

int32_t LXSRatio(int32_t mode, const double* sample, const double* dark, const double* reference, double* out,
                 int32_t count) {
    if (sample == nullptr || reference == nullptr || out == nullptr || count < 0) return REFUSED;
    if (mode != LXS_TRANSMITTANCE && mode != LXS_ABSORBANCE && mode != LXS_REFLECTANCE) return REFUSED;
    return static_cast<int32_t>(lxspectra::Ratio(mode, sample, dark, reference, out, Size(count)));
}

int32_t LXSSaturation(const uint16_t* samples, int32_t count, int32_t fullScale, int32_t margin) {
    if (samples == nullptr || count < 0 || margin < 0) return REFUSED;
    // Formed in 64 bits: fullScale = INT32_MIN with margin 1 gives INT32_MIN - 1, which would
    // overflow int32_t.
    const std::int64_t threshold = static_cast<std::int64_t>(fullScale) - margin;
    return static_cast<int32_t>(lxspectra::Saturated(samples, Size(count), threshold));
}

int32_t LXSPeaks(const double* values, const double* wavelengths, int32_t count, double minHeight, LXSPeak* out,
                 int32_t capacity) {
    // A null out is accepted only together with capacity 0.
    if (values == nullptr || count < 0 || capacity < 0 || (out == nullptr && capacity > 0) || std::isnan(minHeight))
        return REFUSED;
    return static_cast<int32_t>(lxspectra::Peaks(values, wavelengths, Size(count), minHeight, out, Size(capacity)));
}

double LXSNoise(const double* values, int32_t count, int32_t lag) {
    // A refusal comes back as the negated status converted to double, so a negative result marks
    // bad arguments.
    if (values == nullptr || count < 0 || lag < 1) return REFUSED;
    return lxspectra::Noise(values, Size(count), Size(lag));
}

int32_t LXSLines(const double* values, const double* wavelengths, int32_t count, double minProminence,
                 double minDistance, LXSPeak* out, int32_t capacity) {
    if (values == nullptr || count < 0 || capacity < 0 || (out == nullptr && capacity > 0) ||
        std::isnan(minProminence) || std::isnan(minDistance))
        return REFUSED;
    const std::size_t n = Size(count);
    // Any threshold not above zero (zero, negative or minus infinity, NaN having been refused)
    // asks for a default taken from the data.
    if (!(minProminence > 0.0)) {
        // Starting from an empty range lets only finite values count; with none, high stays below
        // low and the range becomes 0.
        double low = INFINITY, high = -INFINITY;
        for (std::size_t k = 0; k < n; ++k)
            if (std::isfinite(values[k])) {
                low = std::min(low, values[k]);
                high = std::max(high, values[k]);
            }
        const double range = high > low ? high - low : 0.0;
        // The larger of the lag-1 noise times LXS_LINE_NOISE_FACTOR and LXS_LINE_RANGE_FRACTION of
        // the range; values from 10 to 110 give a range of 100.
        minProminence =
            std::max(LXS_LINE_NOISE_FACTOR * lxspectra::Noise(values, n, 1), LXS_LINE_RANGE_FRACTION * range);
    }
    const std::size_t found = lxspectra::Lines(values, wavelengths, n, minProminence, minDistance, out, Size(capacity));
    // Lines counts in size_t; capping at INT32_MAX keeps the cast in range.
    return static_cast<int32_t>(std::min<std::size_t>(found, INT32_MAX));
}

int32_t LXSNonlinearity(const double* coefficients, int32_t coefficientCount, const double* counts, double* out,
                        int32_t count) {
    // At least one coefficient is needed, and every coefficient must be finite.
    if (coefficients == nullptr || counts == nullptr || out == nullptr || count < 0 || coefficientCount < 1 ||
        !Finite(coefficients, Size(coefficientCount)))
        return REFUSED;
    return static_cast<int32_t>(
        lxspectra::Nonlinearity(coefficients, Size(coefficientCount), counts, out, Size(count)));
}

int32_t LXSBlackbody(double temperature, const double* wavelengths, double* out, int32_t count) {
    // The temperature must be finite and above zero, as Blackbody takes its logarithm.
    if (wavelengths == nullptr || out == nullptr || count < 0 || !std::isfinite(temperature) || !(temperature > 0.0))
        return REFUSED;
    return static_cast<int32_t>(lxspectra::Blackbody(temperature, wavelengths, out, Size(count)));
}

int32_t LXSInterpolate(const double* x, const double* y, int32_t points, const double* at, double* out, int32_t count) {
    if (x == nullptr || y == nullptr || at == nullptr || out == nullptr || points < 0 || count < 0) return REFUSED;
    // Curve reads the axis as running strictly one way; an axis that does not is refused.
    if (!lxspectra::Curve::Monotonic(x, Size(points))) return REFUSED;
    // out may not share a byte with x or y; overlap with at is not tested.
    if (Overlap(out, Size(count), x, Size(points)) || Overlap(out, Size(count), y, Size(points))) return REFUSED;
    return static_cast<int32_t>(lxspectra::Interpolate(x, y, Size(points), at, out, Size(count)));
}

int32_t LXSResponse(const double* lamp, const double* lampValues, double* out, int32_t count) {
    if (lamp == nullptr || lampValues == nullptr || out == nullptr || count < 0) return REFUSED;
    return static_cast<int32_t>(lxspectra::Response(lamp, lampValues, out, Size(count)));
}

int32_t LXSApplyResponse(const double* sample, const double* response, double* out, int32_t count) {
    if (sample == nullptr || response == nullptr || out == nullptr || count < 0) return REFUSED;
    return static_cast<int32_t>(lxspectra::ApplyResponse(sample, response, out, Size(count)));
}

int32_t LXSConvertAxis(int32_t axis, const double* wavelengths, double laserWavelength, double* out, int32_t count) {
    if (wavelengths == nullptr || out == nullptr || count < 0) return REFUSED;
    if (axis != LXS_AXIS_WAVELENGTH && axis != LXS_AXIS_WAVENUMBER && axis != LXS_AXIS_RAMAN_SHIFT) return REFUSED;
    // The laser wavelength is checked only for Raman shift, the one axis that uses it.
    if (axis == LXS_AXIS_RAMAN_SHIFT && !(std::isfinite(laserWavelength) && laserWavelength > 0.0)) return REFUSED;
    return static_cast<int32_t>(lxspectra::ConvertAxis(axis, wavelengths, laserWavelength, out, Size(count)));
}

int32_t LXSGrid(double start, double stop, double step, double* out, int32_t capacity) {
    const std::int64_t n = lxspectra::GridSize(start, stop, step);
    if (n < 0 || capacity < 0 || (out == nullptr && capacity > 0)) return REFUSED;
    // Writes at most capacity points but returns the full size, so capacity 0 with a null out only
    // asks how many points the grid has: n = 50 with capacity 10 writes 10 and returns 50.
    lxspectra::Grid(start, stop, step, out, std::min(static_cast<std::size_t>(n), Size(capacity)));
    return static_cast<int32_t>(n);
}

int32_t LXSResample(const double* axis, const double* values, int32_t count, double start, double stop, double step,
                    double* out, int32_t capacity) {
    const std::int64_t n = lxspectra::GridSize(start, stop, step);
    if (n < 0 || axis == nullptr || values == nullptr || count < 0 || capacity < 0 || (out == nullptr && capacity > 0))
        return REFUSED;
    if (!lxspectra::Curve::Monotonic(axis, Size(count))) return REFUSED;
    const std::size_t written = std::min(static_cast<std::size_t>(n), Size(capacity));
    // Only the outputs actually written are tested against axis and values, since nothing beyond
    // them is touched.
    if (Overlap(out, written, axis, Size(count)) || Overlap(out, written, values, Size(count))) return REFUSED;
    lxspectra::Resample(axis, values, Size(count), start, stop, step, out, written);
    return static_cast<int32_t>(n);
}

int32_t LXSBands(const double* axis, const double* values, int32_t count, const LXSBand* bands, int32_t bandCount,
                 double* integrals, double* means) {
    if (axis == nullptr || values == nullptr || count < 0 || bandCount < 0 || (bands == nullptr && bandCount > 0))
        return REFUSED;
    if (!lxspectra::Curve::Monotonic(axis, Size(count))) return REFUSED;
    const std::size_t nb = Size(bandCount), n = Size(count);
    // A null output means that result is not wanted; Overlap treats null as sharing nothing, so it
    // passes these tests.
    for (const double* output : {integrals, means})
        if (Overlap(output, nb, axis, n) || Overlap(output, nb, values, n) || Overlap(output, nb, bands, nb))
            return REFUSED;
    // The two outputs must also be apart, as Bands writes each band's integral and mean to them
    // separately.
    if (Overlap(integrals, nb, means, nb)) return REFUSED;
    return static_cast<int32_t>(lxspectra::Bands(axis, values, n, bands, nb, integrals, means));
}

}  // extern "C"
