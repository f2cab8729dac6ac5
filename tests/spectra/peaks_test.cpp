// The peak list: positions refined by a parabola, heights, widths, the
// selection when there are more peaks than room, and what is not a peak.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lxspectra.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Band {
    double centre, sigma, height;
};

std::vector<double> Gaussians(int n, std::initializer_list<Band> bands) {
    std::vector<double> v(static_cast<std::size_t>(n), 0.0);
    for (const Band& b : bands)
        for (int k = 0; k < n; ++k) {
            const double d = (k - b.centre) / b.sigma;
            v[static_cast<std::size_t>(k)] += b.height * std::exp(-0.5 * d * d);
        }
    return v;
}

std::vector<LXSPeak> Find(const std::vector<double>& v, const double* axis, double minHeight, int capacity,
                          int* found = nullptr) {
    std::vector<LXSPeak> out(static_cast<std::size_t>(capacity));
    const int n = LXSPeaks(v.data(), axis, static_cast<int>(v.size()), minHeight, out.data(), capacity);
    if (found != nullptr) *found = n;
    out.resize(static_cast<std::size_t>(std::max(0, std::min(n, capacity))));
    return out;
}

TEST(Peaks, GaussianBetweenPixels) {
    // Centres off the pixel grid; sigma 3 px: FWHM 2.3548 * 3 = 7.06 px.
    for (double centre : {100.0, 100.25, 100.5, 100.8}) {
        const std::vector<double> v = Gaussians(200, {{centre, 3.0, 1000.0}});
        const std::vector<LXSPeak> p = Find(v, nullptr, 1.0, 4);
        ASSERT_EQ(p.size(), 1u) << centre;
        EXPECT_NEAR(p[0].pixel, centre, 0.05) << centre;
        EXPECT_NEAR(p[0].wavelength, centre + 1.0, 0.05) << "without an axis: pixels from 1";
        EXPECT_NEAR(p[0].height, 1000.0, 15.0) << centre;
        EXPECT_GE(p[0].height, v[static_cast<std::size_t>(std::lround(centre))]);
        EXPECT_NEAR(p[0].fwhmPixels, 2.3548 * 3.0, 0.1) << centre;
        EXPECT_NEAR(p[0].fwhm, p[0].fwhmPixels, 1e-9);
    }
}

TEST(Peaks, PositionAndWidthOnTheWavelengthAxis) {
    const std::vector<double> v = Gaussians(300, {{150.4, 4.0, 500.0}});
    std::vector<double> axis(300);
    const double a[4] = {0.0, 0.0, 0.5, 400.0};  // 0.5 nm per pixel from 400.5 nm
    LXSWavelengths(a, axis.data(), 300);
    const std::vector<LXSPeak> p = Find(v, axis.data(), 10.0, 1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NEAR(p[0].wavelength, 400.0 + 0.5 * (150.4 + 1.0), 0.03);
    EXPECT_NEAR(p[0].fwhm, 0.5 * 2.3548 * 4.0, 0.05);
}

TEST(Peaks, MoreThanRoomKeepsTheHighestInPositionOrder) {
    const std::vector<double> v =
        Gaussians(400, {{50, 3, 100}, {120, 3, 400}, {200, 3, 200}, {280, 3, 300}, {350, 3, 400}});
    int found = 0;
    const std::vector<LXSPeak> p = Find(v, nullptr, 50.0, 3, &found);
    EXPECT_EQ(found, 5);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NEAR(p[0].pixel, 120, 0.01);
    EXPECT_NEAR(p[1].pixel, 280, 0.01);
    EXPECT_NEAR(p[2].pixel, 350, 0.01);
    // Two of equal height for one place: the leftmost stays.
    const std::vector<LXSPeak> one = Find(v, nullptr, 50.0, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].pixel, 120, 0.01);
    // No room at all: only the count.
    EXPECT_EQ(LXSPeaks(v.data(), nullptr, 400, 50.0, nullptr, 0), 5);
}

TEST(Peaks, WhatIsNotAPeak) {
    struct Case {
        const char* what;
        std::vector<double> values;
        double minHeight;
        int found;
    };
    const Case cases[] = {
        {"rising to the last sample", {1, 2, 3, 4}, 0, 0},
        {"falling from the first sample", {4, 3, 2, 1}, 0, 0},
        {"flat", {2, 2, 2, 2}, 0, 0},
        {"below the height", {0, 5, 0, 9, 0}, 6, 1},
        {"plateau counts once", {0, 5, 5, 5, 0}, 0, 1},
        {"NaN beside it", {0, 5, kNaN, 3, 0}, 0, 0},
        {"NaN as the value", {0, kNaN, 0}, 0, 0},
        {"infinite value", {0, std::numeric_limits<double>::infinity(), 0}, 0, 0},
        {"too short", {0, 1}, 0, 0},
    };
    for (const Case& c : cases) {
        LXSPeak p[4];
        EXPECT_EQ(LXSPeaks(c.values.data(), nullptr, static_cast<int>(c.values.size()), c.minHeight, p, 4), c.found)
            << c.what;
    }
    const double none[1] = {0};
    EXPECT_EQ(LXSPeaks(none, nullptr, 0, 0.0, nullptr, 0), 0);
}

TEST(Peaks, WidthWhereOneSideIsCutOff) {
    // The band's left flank runs off the spectrum: twice the right half width.
    const std::vector<double> v = Gaussians(60, {{2.0, 4.0, 100.0}});
    const std::vector<LXSPeak> p = Find(v, nullptr, 1.0, 1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NEAR(p[0].fwhmPixels, 2.3548 * 4.0, 0.1);
    // Neither side falls to half height: no width.
    const std::vector<double> hump = {80, 90, 100, 95, 85};
    const std::vector<LXSPeak> q = Find(hump, nullptr, 1.0, 1);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].fwhm, 0.0);
    EXPECT_EQ(q[0].fwhmPixels, 0.0);
    // A peak at or below zero has no width either.
    const std::vector<LXSPeak> r = Find({-9, -1, -9}, nullptr, -100.0, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].fwhmPixels, 0.0);
}

TEST(Peaks, ExtremeValuesStayFinite) {
    const double big = std::numeric_limits<double>::max();
    const std::vector<double> v = {-big, big, -big, big * 0.5, -big, 0.0};
    const std::vector<LXSPeak> p = Find(v, nullptr, -big, 4);
    ASSERT_EQ(p.size(), 2u);
    for (const LXSPeak& q : p) {
        EXPECT_TRUE(std::isfinite(q.pixel) && std::isfinite(q.height) && std::isfinite(q.fwhm) &&
                    std::isfinite(q.fwhmPixels) && std::isfinite(q.wavelength));
        EXPECT_GE(q.pixel, 0.0);
        EXPECT_LE(q.pixel, 5.0);
    }
}

}  // namespace
