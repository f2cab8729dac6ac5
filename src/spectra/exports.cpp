// The C interface: argument checks, then the processing core.
#include <climits>
#include <cmath>
#include <functional>

#include "spectra/spectra.h"

namespace {

// Every refusal: the drivers' status, negated so that it cannot be taken for
// a count.
constexpr std::int32_t REFUSED = -LX_BAD_ARGUMENT;

std::size_t Size(std::int32_t count) { return static_cast<std::size_t>(count); }

// True when [a, a+n) and [b, b+n) share an element.
bool Overlap(const double* a, const double* b, std::size_t n) {
    const std::less<const double*> before;
    return n > 0 && before(a, b + n) && before(b, a + n);
}

}  // namespace

extern "C" {

int32_t LXSWavelengths(const double a[4], double* out, int32_t count) {
    if (a == nullptr || out == nullptr || count < 0) return REFUSED;
    lxspectra::Wavelengths(a, out, Size(count));
    return count;
}

int32_t LXSAverageAdd(double* mean, const uint16_t* samples, int32_t count, int32_t scans) {
    if (mean == nullptr || samples == nullptr || count < 0 || scans < 0 || scans == INT32_MAX) return REFUSED;
    return lxspectra::AverageAdd(mean, samples, Size(count), scans);
}

int32_t LXSBoxcar(const double* in, double* out, int32_t count, int32_t halfWidth) {
    if (in == nullptr || out == nullptr || count < 0 || halfWidth < 0 || Overlap(in, out, Size(count))) return REFUSED;
    lxspectra::Boxcar(in, out, Size(count), Size(halfWidth));
    return count;
}

int32_t LXSSubtractDark(const double* sample, int32_t sampleExposure, const double* dark, int32_t darkExposure,
                        double* out, int32_t count) {
    if (sample == nullptr || dark == nullptr || out == nullptr || count < 0) return REFUSED;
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
    const std::int64_t threshold = static_cast<std::int64_t>(fullScale) - margin;
    return static_cast<int32_t>(lxspectra::Saturated(samples, Size(count), threshold));
}

int32_t LXSPeaks(const double* values, const double* wavelengths, int32_t count, double minHeight, LXSPeak* out,
                 int32_t capacity) {
    if (values == nullptr || count < 0 || capacity < 0 || (out == nullptr && capacity > 0) || std::isnan(minHeight))
        return REFUSED;
    return static_cast<int32_t>(lxspectra::Peaks(values, wavelengths, Size(count), minHeight, out, Size(capacity)));
}

}  // extern "C"
