// The corrections through the C interface: nonlinearity, the black body,
// a response from a lamp and relative irradiance with it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lxspectra.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal, or both missing.
void ExpectValues(const std::vector<double>& got, const std::vector<double>& want, double tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (std::isnan(want[k]))
            EXPECT_TRUE(std::isnan(got[k])) << "k=" << k << " got " << got[k];
        else
            EXPECT_NEAR(got[k], want[k], tolerance * std::fabs(want[k])) << "k=" << k;
    }
}

TEST(Nonlinearity, CountsDividedByTheResponseFactorAtThoseCounts) {
    struct Case {
        const char* what;
        std::vector<double> c;
        std::vector<double> counts, want;
        int missing;
    };
    const Case cases[] = {
        {"{1} corrects nothing", {1}, {0, -3, 65535}, {0, -3, 65535}, 0},
        {"a constant factor", {0.5}, {10, -4}, {20, -8}, 0},
        // P(10000) = 1 - 0.1 = 0.9: 10000 / 0.9; P(0) = 1.
        {"falling behind linearly", {1, -1e-5}, {10000, 0}, {10000 / 0.9, 0}, 0},
        // P(1000) = 1 + 1e-8 * 1e6 = 1.01, the middle term 0.
        {"a square term", {1, 0, 1e-8}, {1000}, {1000 / 1.01}, 0},
        // P(10000) = 0 and P(20000) = -1: no correction there. P(9995) =
        // 5e-4, below the floor of 1e-3; P(9980) = 2e-3, above it.
        {"factor at or below the floor", {1, -1e-4}, {10000, 20000, 9995, 9980}, {kNaN, kNaN, kNaN, 9980 / 2e-3}, 3},
        {"a missing count stays missing", {1}, {kNaN, 5}, {kNaN, 5}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> out(c.counts.size(), 7.0);
        const int n = static_cast<int>(c.counts.size());
        EXPECT_EQ(LXSNonlinearity(c.c.data(), static_cast<int>(c.c.size()), c.counts.data(), out.data(), n), c.missing);
        ExpectValues(out, c.want, 1e-9);
        // In place.
        std::vector<double> inPlace = c.counts;
        LXSNonlinearity(c.c.data(), static_cast<int>(c.c.size()), inPlace.data(), inPlace.data(), n);
        ExpectValues(inPlace, c.want, 1e-9);
    }
}

TEST(Blackbody, PlancksLawByHandAtTwoTemperatures) {
    // B(l) is proportional to l^-5 / (e^x - 1), x = hc / (l k T), with
    // hc/k = 1.438776877e7 nm K; x depends only on l T.
    //  3000 K, 500 nm:  x = 1.438776877e7 / 1.5e6 = 9.591845847, e^x - 1 = 14643.876798
    //  3000 K, 1000 nm: x = 4.795922923,                        e^x - 1 = 120.016019
    //  B(500) / B(1000) = 2^5 * 120.016019 / 14643.876798 = 3840.512608 / 14643.876798 = 0.262260647
    //  6000 K, 500 nm:  x = 4.795922923, e^x - 1 = 120.016019
    //  6000 K, 1000 nm: x = 2.397961462, e^x - 1 = 10.000728
    //  B(500) / B(1000) = 32 * 10.000728 / 120.016019 = 2.666504876, so B(1000) / B(500) = 0.375022753
    // Normalised to the larger of the two: the peak (Wien, 2.8978e6 nm K / T)
    // lies at 966 nm for 3000 K and at 483 nm for 6000 K.
    struct Case {
        double kelvin;
        std::vector<double> nm, want;
    };
    const Case cases[] = {
        {3000, {500, 1000}, {0.262260647, 1.0}},
        {6000, {500, 1000}, {1.0, 0.375022753}},
        // Far from the peak the ratio is the short-wavelength tail: at 1 K
        // e^x overflows any double, yet the longest wavelength is 1 and the
        // shortest e^-(35969 - 14388) of it, 0 in a double.
        {1, {400, 1000}, {0.0, 1.0}},
        // Far on the other side (x below 1e-9), B falls as l^-4:
        // (1000/500)^4 = 16.
        {1e14, {500, 1000}, {1.0, 1.0 / 16}},
        // Not a wavelength: missing; the rest normalised without them.
        {3000, {kNaN, 1000, 0, -5}, {kNaN, 1.0, kNaN, kNaN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kelvin);
        std::vector<double> out(c.nm.size());
        int missing = 0;
        for (double w : c.want) missing += std::isnan(w);
        EXPECT_EQ(LXSBlackbody(c.kelvin, c.nm.data(), out.data(), static_cast<int>(out.size())), missing);
        ExpectValues(out, c.want, 2e-9);
    }
}

TEST(Blackbody, PeaksWhereWiensLawPutsIt) {
    std::vector<double> nm;
    for (double w = 900; w <= 1030; w += 0.01) nm.push_back(w);
    std::vector<double> out(nm.size());
    ASSERT_EQ(LXSBlackbody(3000, nm.data(), out.data(), static_cast<int>(nm.size())), 0);
    std::size_t top = 0;
    for (std::size_t k = 0; k < out.size(); ++k)
        if (out[k] > out[top]) top = k;
    EXPECT_EQ(out[top], 1.0);
    EXPECT_NEAR(nm[top], 2.897771955e6 / 3000, 0.01);
}

TEST(Response, LampOverItsKnownSpectrumWithUnusablePixelsMissing) {
    // The lamp's highest counts are 4000, so anything at or below 4 counts
    // has too little light.
    const std::vector<double> lamp = {0, 4, 5, 1000, 2000, 4000, kNaN, 3000};
    const std::vector<double> known = {1, 1, 1, 0.5, 1, 0, 1, kNaN};
    std::vector<double> response(lamp.size());
    EXPECT_EQ(LXSResponse(lamp.data(), known.data(), response.data(), 8), 5);
    ExpectValues(response, {kNaN, kNaN, 5, 2000, 2000, kNaN, kNaN, kNaN}, 1e-15);
    // No light at all: nothing to divide by.
    const std::vector<double> dark = {0, -1, 0};
    EXPECT_EQ(LXSResponse(dark.data(), known.data(), response.data(), 3), 3);
}

TEST(Response, AppliedItGivesTheLampBackAsItsKnownSpectrum) {
    // A sensor whose sensitivity rises along its axis sees a 3000 K lamp and
    // then a 6000 K source seven times as bright at its peak.
    std::vector<double> nm, sensitivity;
    for (double w = 400; w <= 1000; w += 50) {
        nm.push_back(w);
        sensitivity.push_back(100 + w);
    }
    const int n = static_cast<int>(nm.size());
    std::vector<double> cool(nm.size()), hot(nm.size()), lamp(nm.size()), sample(nm.size());
    ASSERT_EQ(LXSBlackbody(3000, nm.data(), cool.data(), n), 0);
    ASSERT_EQ(LXSBlackbody(6000, nm.data(), hot.data(), n), 0);
    for (std::size_t k = 0; k < nm.size(); ++k) {
        lamp[k] = sensitivity[k] * cool[k];
        sample[k] = sensitivity[k] * 7 * hot[k];
    }
    std::vector<double> response(nm.size()), out(nm.size());
    ASSERT_EQ(LXSResponse(lamp.data(), cool.data(), response.data(), n), 0);
    ExpectValues(response, sensitivity, 1e-12);
    ASSERT_EQ(LXSApplyResponse(lamp.data(), response.data(), out.data(), n), 0);
    ExpectValues(out, cool, 1e-12);
    ASSERT_EQ(LXSApplyResponse(sample.data(), response.data(), sample.data(), n), 0);  // in place
    for (double& v : hot) v *= 7;
    ExpectValues(sample, hot, 1e-12);
}

TEST(Response, ApplyingMarksWhereThereIsNothingToDivideBy) {
    const std::vector<double> sample = {4, 4, 4, 4, 4, 1e300, kNaN};
    const std::vector<double> response = {2, 0, -1, kNaN, 1e-300, 1e-300, 1};
    std::vector<double> out(sample.size());
    EXPECT_EQ(LXSApplyResponse(sample.data(), response.data(), out.data(), 7), 5);
    ExpectValues(out, {2, kNaN, kNaN, kNaN, 4e300, kNaN, kNaN}, 1e-15);
}

TEST(Arguments, CorrectionsRefusedWithoutWriting) {
    const double one[1] = {1.0}, bad[2] = {1.0, kNaN};
    double v[3] = {7, 7, 7};
    EXPECT_EQ(LXSNonlinearity(one, 0, v, v, 3), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSNonlinearity(bad, 2, v, v, 3), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSNonlinearity(nullptr, 1, v, v, 3), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSNonlinearity(one, 1, v, v, -1), -LX_BAD_ARGUMENT);
    for (double kelvin : {0.0, -1.0, kNaN, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(LXSBlackbody(kelvin, v, v, 3), -LX_BAD_ARGUMENT) << kelvin;
    EXPECT_EQ(LXSBlackbody(3000, nullptr, v, 3), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSResponse(v, nullptr, v, 3), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSApplyResponse(v, v, nullptr, 3), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSApplyResponse(v, v, v, -1), -LX_BAD_ARGUMENT);
    for (double x : v) EXPECT_EQ(x, 7.0);
}

}  // namespace
