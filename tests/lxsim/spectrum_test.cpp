// The synthetic spectrum behaves like a detector: signal in proportion to
// exposure over a dark offset, noise of the right size, clipping at 16 bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "spectrum.h"

namespace {

using lxsim::SyntheticSpectrum;

// Averages, over all pixels, the counts above the dark offset. That is the part of the signal that
// should scale with exposure.
double MeanSignal(const std::vector<std::uint16_t>& samples) {
    double sum = 0;
    for (const auto s : samples) sum += s - SyntheticSpectrum::kDarkCounts;
    return sum / static_cast<double>(samples.size());
}

// Ratios of 2 and 4 hold only because MeanSignal removes the dark offset first; with it left in,
// doubling the exposure would give less than double.
TEST(Spectrum, SignalIsProportionalToExposure) {
    SyntheticSpectrum spectrum(512, 7);
    const double at50 = MeanSignal(spectrum.Acquire(50));
    const double at100 = MeanSignal(spectrum.Acquire(100));
    const double at200 = MeanSignal(spectrum.Acquire(200));
    EXPECT_GT(at50, 100.0);
    EXPECT_NEAR(at100 / at50, 2.0, 0.05);
    EXPECT_NEAR(at200 / at50, 4.0, 0.1);
}

TEST(Spectrum, BrightestLineReachesAboutEightyPercentOfFullScaleNear250ms) {
    SyntheticSpectrum spectrum(512, 3);
    const auto samples = spectrum.Acquire(250);
    const auto peak = std::max_element(samples.begin(), samples.end());
    EXPECT_EQ(peak - samples.begin(), spectrum.BrightestPixel());
    // 52800 is about 80 % of the 16-bit full scale: 0.8 × 65535 ≈ 52428, which lies within the
    // tolerance of 1200.
    EXPECT_NEAR(*peak, 52800, 1200);
    // At the exposure search's first step the peak is far below that.
    const auto first = spectrum.Acquire(20);
    // The peak grows by about 208 counts per ms over an 800-count offset: at 20 ms that is 800 +
    // 208 × 20 = 4960, and at 250 ms it is 800 + 52000 = 52800, as above.
    EXPECT_NEAR(*std::max_element(first.begin(), first.end()), 800 + 208 * 20, 300);
}

// One pixel read 400 times: the mean must match Expected, and the spread must equal the square
// root of the counts above dark, as Poisson shot noise does.
TEST(Spectrum, NoiseIsShotNoiseAroundTheExpectedCounts) {
    SyntheticSpectrum spectrum(512, 11);
    const int pixel = spectrum.BrightestPixel();
    const double expected = spectrum.Expected(pixel, 200);
    double sum = 0, sumSquares = 0;
    const int n = 400;
    for (int i = 0; i < n; ++i) {
        const double v = spectrum.Acquire(200)[static_cast<std::size_t>(pixel)];
        sum += v;
        sumSquares += v * v;
    }
    const double mean = sum / n;
    // Population standard deviation from the running sums: sqrt(mean of v² − mean²).
    const double sd = std::sqrt(sumSquares / n - mean * mean);
    const double shot = std::sqrt(expected - SyntheticSpectrum::kDarkCounts);
    // The mean of n readings spreads by shot/√n, so 4 × shot / √400 = shot/5 allows four standard
    // errors.
    EXPECT_NEAR(mean, expected, 4 * shot / std::sqrt(n));
    EXPECT_NEAR(sd, shot, 0.15 * shot);
}

TEST(Spectrum, ClipsAtFullScaleAndStaysDarkWithoutExposure) {
    SyntheticSpectrum spectrum(512, 5);
    const auto bright = spectrum.Acquire(2000);
    // 2000 ms would give about 800 + 208 × 2000 = 416800 counts, so the brightest pixel must stop
    // at 65535 instead of wrapping.
    EXPECT_EQ(bright[static_cast<std::size_t>(spectrum.BrightestPixel())], 65535);
    // Zero and negative exposures both give the dark offset alone, within ±30 of 800 at every
    // pixel.
    for (const std::int32_t exposure : {0, -50}) {
        const auto dark = spectrum.Acquire(exposure);
        const auto [lo, hi] = std::minmax_element(dark.begin(), dark.end());
        EXPECT_GT(*lo, 770) << exposure;
        EXPECT_LT(*hi, 830) << exposure;
    }
}

// a and b share a seed, so b's bytes can be checked against a's samples. There are two bytes per
// pixel (64 pixels give 128 bytes), low byte first. c's other seed must give other samples.
TEST(Spectrum, SameSeedSameSamplesAndBytesTravelLowFirst) {
    SyntheticSpectrum a(64, 42), b(64, 42), c(64, 43);
    const auto samples = a.Acquire(100);
    const auto bytes = b.AcquireBytes(100);
    ASSERT_EQ(bytes.size(), 128u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(bytes[2 * i], samples[i] & 0xFF);
        EXPECT_EQ(bytes[2 * i + 1], samples[i] >> 8);
    }
    EXPECT_NE(c.Acquire(100), samples);
}

}  // namespace
