// The processing core on arbitrary doubles: the peak list and the path from
// dark and reference to absorbance, with boxcar smoothing in between; then
// the corrections, resampling and bands, on the calibration's axis and on
// the sample read as an axis (refused unless it happens to run one way),
// with a grid and bands made of the dark's and the reference's values.
// Input: a capacity byte, a half-width byte, an axis byte, then 8-byte
// doubles as they come (NaN, infinities, subnormals, the extremes), split
// into sample, dark and reference. Every buffer is exactly as large as its
// content and the peak list has a guard after it, so AddressSanitizer and
// the checks below catch any write outside.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_line.h"
#include "lxspectra.h"

namespace {

std::vector<double> Doubles(const std::uint8_t* data, std::size_t n) {
    std::vector<double> v(n);
    if (n > 0) std::memcpy(v.data(), data, n * sizeof(double));
    v.reserve(1);  // a count of 0 still has an address
    return v;
}

void CheckPeaks(const std::vector<double>& values, const double* axis, bool axisFinite, int capacity) {
    const int n = static_cast<int>(values.size());
    const double sentinel = -12345.0;
    std::vector<LXSPeak> out(static_cast<std::size_t>(capacity) + 1);
    out.back().pixel = sentinel;
    const int found = LXSPeaks(values.data(), axis, n, 0.0, out.data(), capacity);
    FUZZ_CHECK(found >= 0 && found <= n, "found %d peaks in %d samples", found, n);
    FUZZ_CHECK(out.back().pixel == sentinel, "wrote past the capacity of %d", capacity);
    const int kept = found < capacity ? found : capacity;
    for (int i = 0; i < kept; ++i) {
        const LXSPeak& p = out[static_cast<std::size_t>(i)];
        // Pixels count from 1, as the device numbers them.
        FUZZ_CHECK(std::isfinite(p.pixel) && p.pixel >= 1.0 && p.pixel <= n, "peak at pixel %g of %d", p.pixel, n);
        FUZZ_CHECK(std::isfinite(p.height) && p.height >= 0.0, "height %g", p.height);
        FUZZ_CHECK(std::isfinite(p.fwhmPixels) && p.fwhmPixels >= 0.0, "width %g px", p.fwhmPixels);
        FUZZ_CHECK(!axisFinite || (std::isfinite(p.wavelength) && std::isfinite(p.fwhm) && p.fwhm >= 0.0),
                   "on a finite axis: at %g nm, width %g nm", p.wavelength, p.fwhm);
        FUZZ_CHECK(i == 0 || out[static_cast<std::size_t>(i) - 1].pixel < p.pixel, "peaks out of order");
    }
}

int NaNs(const double* v, std::size_t n) {
    int count = 0;
    for (std::size_t k = 0; k < n; ++k) count += std::isnan(v[k]);
    return count;
}

// Resampling onto start:stop:step (at most 32 points kept, a guard after
// them) and bands over the axis; `monotonic` when the axis must be taken.
void CheckResampling(const std::vector<double>& axis, const std::vector<double>& values, bool monotonic, double start,
                     double stop, double step, const std::vector<double>& ends) {
    const int n = static_cast<int>(axis.size());
    const double sentinel = -12345.0;
    std::vector<double> out(33, sentinel);
    const int points = LXSGrid(start, stop, step, nullptr, 0);
    const int resampled = LXSResample(axis.data(), values.data(), n, start, stop, step, out.data(), 32);
    FUZZ_CHECK(resampled == -LX_BAD_ARGUMENT || resampled == points, "resampled %d, grid %d", resampled, points);
    FUZZ_CHECK(!monotonic || resampled == points, "a rising axis refused (%d)", resampled);
    FUZZ_CHECK(out[32] == sentinel, "wrote past the capacity of 32");
    if (resampled == -LX_BAD_ARGUMENT)
        for (double v : out) FUZZ_CHECK(v == sentinel, "wrote %g although refused", v);

    const int bandCount = static_cast<int>(ends.size() / 2);
    std::vector<LXSBand> bands(static_cast<std::size_t>(bandCount) + 1);
    for (int b = 0; b < bandCount; ++b)
        bands[static_cast<std::size_t>(b)] = {ends[2 * static_cast<std::size_t>(b)],
                                              ends[2 * static_cast<std::size_t>(b) + 1]};
    std::vector<double> integrals(static_cast<std::size_t>(bandCount) + 1, sentinel);
    std::vector<double> means(integrals);
    const int missing =
        LXSBands(axis.data(), values.data(), n, bands.data(), bandCount, integrals.data(), means.data());
    FUZZ_CHECK(missing == -LX_BAD_ARGUMENT || (missing >= 0 && missing <= bandCount), "%d bands missing", missing);
    FUZZ_CHECK(!monotonic || missing >= 0, "a rising axis refused for bands");
    FUZZ_CHECK(integrals.back() == sentinel && means.back() == sentinel, "wrote past %d bands", bandCount);
    if (missing < 0) return;
    const auto kept = static_cast<std::size_t>(bandCount);
    FUZZ_CHECK(missing == NaNs(integrals.data(), kept), "missing %d, NaN %d", missing, NaNs(integrals.data(), kept));
    for (std::size_t b = 0; b < kept; ++b)
        FUZZ_CHECK(std::isnan(integrals[b]) == std::isnan(means[b]), "band %zu: %g, mean %g", b, integrals[b],
                   means[b]);
}

// The corrections count exactly what they mark missing, and the black body
// stays within 0..1.
void CheckCorrections(const std::vector<double>& axis, const std::vector<double>& sample,
                      const std::vector<double>& dark, double kelvin) {
    const int n = static_cast<int>(axis.size());
    std::vector<double> out(axis.size());
    out.reserve(1);
    const double coefficients[3] = {1.0, -1e-6, dark.empty() || !std::isfinite(dark[0]) ? 0.0 : dark[0]};
    int missing = LXSNonlinearity(coefficients, 3, sample.data(), out.data(), n);
    FUZZ_CHECK(missing == NaNs(out.data(), out.size()), "nonlinearity: %d missing", missing);
    missing = LXSBlackbody(kelvin, axis.data(), out.data(), n);
    if (!(std::isfinite(kelvin) && kelvin > 0.0)) {
        FUZZ_CHECK(missing == -LX_BAD_ARGUMENT, "temperature %g taken", kelvin);
        return;
    }
    FUZZ_CHECK(missing == NaNs(out.data(), out.size()), "black body: %d missing", missing);
    for (double v : out) FUZZ_CHECK(std::isnan(v) || (v >= 0.0 && v <= 1.0), "black body %g", v);
    std::vector<double> response(axis.size());
    response.reserve(1);
    missing = LXSResponse(sample.data(), out.data(), response.data(), n);
    FUZZ_CHECK(missing == NaNs(response.data(), response.size()), "response: %d missing", missing);
    missing = LXSApplyResponse(dark.data(), response.data(), response.data(), n);
    FUZZ_CHECK(missing == NaNs(response.data(), response.size()), "applied: %d missing", missing);
    missing = LXSConvertAxis(LXS_AXIS_RAMAN_SHIFT, axis.data(), 785.0, out.data(), n);
    FUZZ_CHECK(missing == NaNs(out.data(), out.size()), "raman: %d missing", missing);
    missing = LXSInterpolate(axis.data(), dark.data(), n, sample.data(), out.data(), n);
    FUZZ_CHECK(missing == -LX_BAD_ARGUMENT || missing == NaNs(out.data(), out.size()), "interpolated: %d", missing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int capacity = data[0] % 17;
    const int halfWidth = data[1] % 9;
    const std::uint8_t axisKind = data[2];
    data += 3;
    size -= 3;
    const std::size_t third = size / sizeof(double) / 3;
    const std::vector<double> sample = Doubles(data, third);
    const std::vector<double> dark = Doubles(data + third * sizeof(double), third);
    const std::vector<double> reference = Doubles(data + 2 * third * sizeof(double), third);
    const int n = static_cast<int>(third);

    // The axis: none, a real calibration, or the reference bytes read as one.
    std::vector<double> axis(third);
    axis.reserve(1);
    const double* axisUsed = nullptr;
    bool axisFinite = true;
    if (axisKind % 3 == 1) {
        const double a[4] = {1.5e-9, -1.1e-4, 1.345, 338.6};
        FUZZ_CHECK(LXSWavelengths(a, axis.data(), n) == n, "axis");
        axisUsed = axis.data();
    } else if (axisKind % 3 == 2) {
        axis = reference;
        axisUsed = axis.data();
        for (double v : axis) axisFinite = axisFinite && std::isfinite(v);
    }

    CheckPeaks(sample, axisUsed, axisFinite, capacity);

    std::vector<double> absorbance(third);
    absorbance.reserve(1);
    const int ruled = LXSRatio(LXS_ABSORBANCE, sample.data(), dark.data(), reference.data(), absorbance.data(), n);
    FUZZ_CHECK(ruled >= 0 && ruled <= n, "%d ruled pixels of %d", ruled, n);
    for (double a : absorbance) FUZZ_CHECK(std::isfinite(a) && a <= LXS_ABSORBANCE_MAX, "absorbance %g", a);

    std::vector<double> smooth(third);
    smooth.reserve(1);
    FUZZ_CHECK(LXSBoxcar(absorbance.data(), smooth.data(), n, halfWidth) == n, "boxcar");
    for (double a : smooth) FUZZ_CHECK(std::isfinite(a) && a <= LXS_ABSORBANCE_MAX * (1 + 1e-12), "smoothed %g", a);
    CheckPeaks(smooth, axisUsed, axisFinite, capacity);

    std::vector<double> percent(third);
    percent.reserve(1);
    LXSRatio(LXS_TRANSMITTANCE, sample.data(), nullptr, reference.data(), percent.data(), n);
    for (double t : percent) FUZZ_CHECK(std::isfinite(t), "transmittance %g", t);

    // A grid from the dark's first values, bands from the reference's.
    const double start = third > 0 ? dark[0] : 400.0, stop = third > 1 ? dark[1] : 700.0;
    const double step = third > 2 ? dark[2] : 1.0;
    const std::vector<double> ends(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(third / 2 * 2));
    const bool calibrated = axisKind % 3 == 1;
    CheckResampling(calibrated ? axis : sample, reference, calibrated, start, stop, step, ends);
    CheckCorrections(axis, sample, dark, third > 3 ? std::fabs(dark[3]) : 3000.0);
    return 0;
}
