// The processing core through its C interface: wavelength axis, running
// average, boxcar, dark, reference ratios and saturation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "lxspectra.h"

namespace {

// Bad samples fed to every routine that must cope with non-finite input; a NaN also fills outputs
// so that a value left unwritten fails its check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pixel p, counted from 1, gets a[0]·p³ + a[1]·p² + a[2]·p + a[3]; out[0] is pixel 1 and out[2] is
// pixel 3, so the linear row gives 2·1 = 2 and 2·3 = 6, and the cube row gives 1 and 27.
TEST(Wavelengths, PixelsCountFromOneAndEachCoefficientHasItsPower) {
    struct Case {
        double a[4];
        double first, third;
    };
    const Case cases[] = {
        {{0, 0, 0, 350}, 350, 350},  // constant
        {{0, 0, 2, 0}, 2, 6},        // linear: pixel 1 and pixel 3
        {{0, 1, 0, 0}, 1, 9},        // square
        {{1, 0, 0, 0}, 1, 27},       // cube
    };
    for (const Case& c : cases) {
        double out[3] = {};
        ASSERT_EQ(LXSWavelengths(c.a, out, 3), 3);
        EXPECT_EQ(out[0], c.first);
        EXPECT_EQ(out[2], c.third);
    }
}

TEST(Wavelengths, SixtyFourBitAtTheLastPixel) {
    // A cubic term that single precision would lose at pixel 2048.
    const double a[4] = {1.5e-9, -1.1e-4, 1.345, 338.6};
    std::vector<double> out(2048);
    ASSERT_EQ(LXSWavelengths(a, out.data(), 2048), 2048);
    const double i = 2048.0;
    // Here the value is about 12.9 − 461.4 + 2754.6 + 338.6 ≈ 2644.7 nm; a tolerance of 1e-9 on
    // that is reached only when every term is computed in double.
    EXPECT_NEAR(out[2047], 1.5e-9 * i * i * i - 1.1e-4 * i * i + 1.345 * i + 338.6, 1e-9);
}

// Each refused call returns the negated code and writes nothing, which is why all four elements of
// out must still be 7 afterwards.
TEST(Arguments, RefusedWithoutWriting) {
    const double a[4] = {0, 0, 1, 0};
    double out[4] = {7, 7, 7, 7};
    const std::uint16_t raw[4] = {1, 2, 3, 4};
    LXSPeak peak{};
    EXPECT_EQ(LXSWavelengths(nullptr, out, 4), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSWavelengths(a, out, -1), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSAverageAdd(out, raw, 4, -1), -LX_BAD_ARGUMENT);
    // The running count is refused when it is negative and also at INT32_MAX.
    EXPECT_EQ(LXSAverageAdd(out, raw, 4, INT32_MAX), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSBoxcar(out, out, 4, 1), -LX_BAD_ARGUMENT);       // same buffer
    // The input out[0..2] and the output out[1..3] share elements, so the call is refused; out and
    // out + 2 with length 2 only touch, and that pair is accepted.
    EXPECT_EQ(LXSBoxcar(out, out + 1, 3, 1), -LX_BAD_ARGUMENT);   // overlapping
    EXPECT_EQ(LXSBoxcar(out, out + 2, 2, -1), -LX_BAD_ARGUMENT);  // negative half-width
    EXPECT_EQ(LXSSubtractDark(out, 1, nullptr, 1, out, 4), -LX_BAD_ARGUMENT);
    // Mode 0 is not a known ratio, and absorbance on the next line needs a reference.
    EXPECT_EQ(LXSRatio(0, out, nullptr, out, out, 4), -LX_BAD_ARGUMENT);  // unknown mode
    EXPECT_EQ(LXSRatio(LXS_ABSORBANCE, out, nullptr, nullptr, out, 4), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSSaturation(raw, 4, 65535, -1), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSPeaks(out, nullptr, 4, 0.0, nullptr, 1), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSPeaks(out, nullptr, 4, kNaN, &peak, 1), -LX_BAD_ARGUMENT);
    for (double v : out) EXPECT_EQ(v, 7.0);
    // Adjacent, not overlapping: accepted.
    EXPECT_EQ(LXSBoxcar(out, out + 2, 2, 0), 2);
}

// Each call takes the count so far and returns it plus one, and a count of 0 does not read the old
// mean. The means are (10 + 20 + 60) / 3 = 30, (0 + 1 + 2) / 3 = 1, and full scale stays exactly
// 65535.
TEST(Average, RunningMeanOfScansWithoutKeepingThem) {
    const std::uint16_t scans[3][3] = {{10, 0, 65535}, {20, 1, 65535}, {60, 2, 65535}};
    double mean[3] = {kNaN, kNaN, kNaN};  // ignored by the first scan
    std::int32_t n = 0;
    for (const auto& scan : scans) n = LXSAverageAdd(mean, scan, 3, n);
    EXPECT_EQ(n, 3);
    EXPECT_DOUBLE_EQ(mean[0], 30.0);
    EXPECT_DOUBLE_EQ(mean[1], 1.0);
    EXPECT_EQ(mean[2], 65535.0);
}

// After every one of 10000 updates the mean has to stay inside 1000..1010, so an update that
// overshoots or drifts fails at once. The final mean must also agree with the exact integer sum.
TEST(Average, ManyScansStayWithinTheSamplesRange) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> counts(1000, 1010);
    double mean[1] = {0};
    std::int32_t n = 0;
    long long sum = 0;
    for (int s = 0; s < 10000; ++s) {
        const std::uint16_t v = static_cast<std::uint16_t>(counts(random));
        sum += v;
        n = LXSAverageAdd(mean, &v, 1, n);
        ASSERT_GE(mean[0], 1000.0);
        ASSERT_LE(mean[0], 1010.0);
    }
    EXPECT_NEAR(mean[0], static_cast<double>(sum) / 10000.0, 1e-9);
}

// The definition, summed afresh for every pixel.
std::vector<double> NaiveBoxcar(const std::vector<double>& in, int w) {
    const int n = static_cast<int>(in.size());
    std::vector<double> out(in.size());
    for (int k = 0; k < n; ++k) {
        // h is the widest half-width that fits on both sides of k. For n = 6, w = 2 and k = 1, h =
        // min(2, 1, 4) = 1, so elements 0..2 are averaged over 3.
        const int h = std::min({w, k, n - 1 - k});
        double sum = 0;
        for (int i = k - h; i <= k + h; ++i) sum += in[static_cast<std::size_t>(i)];
        out[static_cast<std::size_t>(k)] = sum / (2 * h + 1);
    }
    return out;
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << "k=" << k;
}

// With w = 1, k = 1 averages 0, 0, 3 to get 1, k = 4 averages 0, 0, 9 to get 3, and the end pixels
// get h = 0, so they keep 0 and 9.
TEST(Boxcar, WindowShrinksSymmetricallyAtTheEdges) {
    const std::vector<double> in = {0, 0, 3, 0, 0, 9};
    std::vector<double> out(in.size());
    ASSERT_EQ(LXSBoxcar(in.data(), out.data(), 6, 1), 6);
    ExpectNear(out, {0, 1, 1, 1, 3, 9});
    ASSERT_EQ(LXSBoxcar(in.data(), out.data(), 6, 2), 6);
    // k=1: h=1 over 0,0,3; k=2: h=2 over all but the last; k=4: h=1.
    ExpectNear(out, {0, 1, 0.6, 2.4, 3, 9});
    // A half-width of 0 must give back the input exactly.
    ASSERT_EQ(LXSBoxcar(in.data(), out.data(), 6, 0), 6);
    EXPECT_EQ(out, in);
}

TEST(Boxcar, MatchesTheDefinitionForEveryLengthAndHalfWidth) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> counts(0.0, 65535.0);
    for (int n : {1, 2, 3, 4, 5, 8, 33, 512}) {
        std::vector<double> in(static_cast<std::size_t>(n));
        for (double& v : in) v = counts(random);
        // Half-widths of 100 and 1000 go past every length tested, so the edge clamp decides every
        // window. A tolerance of 1e-7 leaves room for the rounding of sums of counts near 65535.
        for (int w : {0, 1, 2, 3, 7, 100, 1000}) {
            std::vector<double> out(in.size(), kNaN);
            ASSERT_EQ(LXSBoxcar(in.data(), out.data(), n, w), n);
            const std::vector<double> want = NaiveBoxcar(in, w);
            for (int k = 0; k < n; ++k)
                ASSERT_NEAR(out[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)], 1e-7)
                    << "n=" << n << " w=" << w << " k=" << k;
        }
    }
}

// With w = 2 and the bad sample at index 5, only windows k = 3..7 include it (k = 3 spans 1..5, k
// = 7 spans 5..9). Every other pixel must be exactly 4, so a running sum that still carries NaN,
// infinity or the rounding left by 1e300 fails.
TEST(Boxcar, ABadSampleSpoilsOnlyTheWindowsThatHoldIt) {
    for (double bad : {kNaN, kInf, 1e300}) {
        std::vector<double> in(20, 4.0);
        in[5] = bad;
        std::vector<double> out(in.size());
        ASSERT_EQ(LXSBoxcar(in.data(), out.data(), 20, 2), 20);
        for (std::size_t k = 0; k < out.size(); ++k) {
            if (k >= 3 && k <= 7) {
                EXPECT_NE(out[k], 4.0) << k;
            } else {
                EXPECT_EQ(out[k], 4.0) << "bad=" << bad << " k=" << k;
            }
        }
    }
}

// The result is sample − dark, for example 1000 − 810 = 190. When the two exposures differ the
// subtraction is still done, here in place (900 − 800 = 100, 50000 − 790 = 49210), and
// LXS_EXPOSURE_DIFFERS is returned instead of LX_OK.
TEST(Dark, SubtractedAndADifferentExposureReported) {
    double sample[3] = {900, 1000, 50000};
    const double dark[3] = {800, 810, 790};
    double out[3];
    EXPECT_EQ(LXSSubtractDark(sample, 100, dark, 100, out, 3), LX_OK);
    EXPECT_EQ(out[1], 190.0);
    EXPECT_EQ(LXSSubtractDark(sample, 100, dark, 200, sample, 3), LXS_EXPOSURE_DIFFERS);
    EXPECT_EQ(sample[0], 100.0);  // done all the same, in place
    EXPECT_EQ(sample[2], 49210.0);
}

// Transmittance is 100·(sample − dark)/(reference − dark), so 500/1000 gives 50, and absorbance is
// −log10 of that fraction. The call returns how many pixels a rule set. A sample at or below the
// dark keeps its plain transmittance and only has its absorbance set to LXS_ABSORBANCE_MAX. A
// reference at or below the dark, or a non-finite input or ratio, sets both results by rule.
TEST(Ratio, EachPixelByItsRule) {
    struct Case {
        const char* what;
        double sample, dark, reference;
        double transmittance, absorbance;
        bool ruledInTransmittance, ruledInAbsorbance;
    };
    const double amax = LXS_ABSORBANCE_MAX;
    const Case cases[] = {
        {"half the light", 600, 100, 1100, 50.0, std::log10(2.0), false, false},
        {"a tenth", 200, 100, 1100, 10.0, 1.0, false, false},
        {"all the light", 1100, 100, 1100, 100.0, 0.0, false, false},
        {"more than the reference", 2100, 100, 1100, 200.0, -std::log10(2.0), false, false},
        {"sample at the dark", 100, 100, 1100, 0.0, amax, false, true},
        {"sample below the dark", 90, 100, 1100, -1.0, amax, false, true},
        {"below the absorbance floor", 100.0005, 100, 1100, 5e-5, amax, false, true},
        {"reference at the dark", 500, 100, 100, 0.0, amax, true, true},
        {"reference below the dark", 500, 100, 90, 0.0, amax, true, true},
        {"sample NaN", kNaN, 100, 1100, 0.0, amax, true, true},
        {"dark NaN", 500, kNaN, 1100, 0.0, amax, true, true},
        {"reference infinite", 500, 100, kInf, 0.0, amax, true, true},
        {"sample infinite", kInf, 100, 1100, 0.0, amax, true, true},
        {"ratio overflows", 1e308, 0, 1e-300, 0.0, amax, true, true},
    };
    for (const Case& c : cases) {
        double out = kNaN;
        EXPECT_EQ(LXSRatio(LXS_TRANSMITTANCE, &c.sample, &c.dark, &c.reference, &out, 1),
                  c.ruledInTransmittance ? 1 : 0)
            << c.what;
        EXPECT_NEAR(out, c.transmittance, 1e-9) << c.what;
        double reflect = kNaN;
        LXSRatio(LXS_REFLECTANCE, &c.sample, &c.dark, &c.reference, &reflect, 1);
        // Reflectance is expected to equal transmittance bit for bit.
        EXPECT_EQ(reflect, out) << c.what;
        EXPECT_EQ(LXSRatio(LXS_ABSORBANCE, &c.sample, &c.dark, &c.reference, &out, 1), c.ruledInAbsorbance ? 1 : 0)
            << c.what;
        EXPECT_NEAR(out, c.absorbance, 1e-12) << c.what;
    }
}

// A null dark means nothing is subtracted, and the output may be the sample buffer itself: 50/100
// gives log10 2, and 1/1000 gives 3.
TEST(Ratio, WithoutDarkAndInPlace) {
    double sample[2] = {50, 1};
    const double reference[2] = {100, 1000};
    ASSERT_EQ(LXSRatio(LXS_ABSORBANCE, sample, nullptr, reference, sample, 2), 0);
    EXPECT_DOUBLE_EQ(sample[0], std::log10(2.0));
    EXPECT_DOUBLE_EQ(sample[1], 3.0);
}

// A count is saturated when it is at least fullScale − margin. A margin of 535 puts the threshold
// at 65000, which catches 65535, 65000 and 65534 (3 counts), and 536 adds 64999. A full scale of
// 4095 catches all but 100, and 70000 catches none.
TEST(Saturation, FullScaleOrWithinTheMargin) {
    const std::uint16_t scan[] = {100, 65535, 65000, 64999, 65534};
    struct Case {
        int fullScale, margin, saturated;
    };
    const Case cases[] = {{65535, 0, 1}, {65535, 1, 2}, {65535, 535, 3}, {65535, 536, 4}, {4095, 0, 4}, {70000, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(LXSSaturation(scan, 5, c.fullScale, c.margin), c.saturated) << c.fullScale << " " << c.margin;
    EXPECT_EQ(LXSSaturation(scan, 0, 65535, 0), 0);
}

}  // namespace
