// The processing core on arbitrary doubles: the peak list and the path from
// dark and reference to absorbance, with boxcar smoothing in between.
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
        FUZZ_CHECK(std::isfinite(p.pixel) && p.pixel >= 0.0 && p.pixel <= n - 1, "peak at %g of %d", p.pixel, n);
        FUZZ_CHECK(std::isfinite(p.height) && p.height >= 0.0, "height %g", p.height);
        FUZZ_CHECK(std::isfinite(p.fwhmPixels) && p.fwhmPixels >= 0.0, "width %g px", p.fwhmPixels);
        FUZZ_CHECK(!axisFinite || (std::isfinite(p.wavelength) && std::isfinite(p.fwhm) && p.fwhm >= 0.0),
                   "on a finite axis: at %g nm, width %g nm", p.wavelength, p.fwhm);
        FUZZ_CHECK(i == 0 || out[static_cast<std::size_t>(i) - 1].pixel < p.pixel, "peaks out of order");
    }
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
    return 0;
}
