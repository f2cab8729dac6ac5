// The peak list: positions refined by a parabola, heights, widths, the
// selection when there are more peaks than room, and what is not a peak.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <limits>
#include <random>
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
        EXPECT_NEAR(p[0].pixel, centre + 1.0, 0.05) << "pixels from 1: buffer element k is pixel k + 1";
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
    EXPECT_NEAR(p[0].pixel, 121, 0.01);
    EXPECT_NEAR(p[1].pixel, 281, 0.01);
    EXPECT_NEAR(p[2].pixel, 351, 0.01);
    // Two of equal height for one place: the leftmost stays.
    const std::vector<LXSPeak> one = Find(v, nullptr, 50.0, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].pixel, 121, 0.01);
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
        EXPECT_GE(q.pixel, 1.0);
        EXPECT_LE(q.pixel, 6.0);
    }
}

// --- the lines a person sees ---

// Gaussian lines over an offset, with read noise `sigma` and shot noise
// (the square root of the light), from a fixed seed.
std::vector<double> Noisy(int n, std::initializer_list<Band> bands, double offset, double sigma, unsigned seed) {
    std::vector<double> v = Gaussians(n, bands);
    std::mt19937 random(seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    for (double& x : v) x = offset + x + unit(random) * std::sqrt(sigma * sigma + x);
    return v;
}

std::vector<LXSPeak> Lines(const std::vector<double>& v, int capacity = 16, double prominence = 0.0,
                           double distance = 0.0, int* found = nullptr) {
    std::vector<LXSPeak> out(static_cast<std::size_t>(capacity));
    const int n = LXSLines(v.data(), nullptr, static_cast<int>(v.size()), prominence, distance, out.data(), capacity);
    if (found != nullptr) *found = n;
    out.resize(static_cast<std::size_t>(std::max(0, std::min(n, capacity))));
    return out;
}

TEST(Noise, IsTheNoiseAndNotTheLines) {
    const std::vector<double> flat = Noisy(2048, {}, 1000.0, 10.0, 1);
    EXPECT_NEAR(LXSNoise(flat.data(), 2048, 1), 10.0, 1.0);
    // Lines move few of the differences: the estimate barely changes.
    const std::vector<double> lit = Noisy(2048, {{400, 3, 5000}, {900, 7, 20000}, {1500, 2, 800}}, 1000.0, 10.0, 1);
    EXPECT_NEAR(LXSNoise(lit.data(), 2048, 1), 10.0, 1.5);
    // A boxcar of half-width 3 shares noise between neighbours: the
    // difference of neighbours understates it, one beyond its reach does not.
    std::vector<double> smooth(flat.size());
    LXSBoxcar(flat.data(), smooth.data(), 2048, 3);
    EXPECT_LT(LXSNoise(smooth.data(), 2048, 1), 0.5 * 10.0 / std::sqrt(7.0));
    EXPECT_NEAR(LXSNoise(smooth.data(), 2048, 7), 10.0 / std::sqrt(7.0), 0.5);
    const double one[1] = {5};
    EXPECT_EQ(LXSNoise(one, 1, 1), 0.0);
    EXPECT_EQ(LXSNoise(nullptr, 1, 1), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSNoise(one, 1, 0), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSNoise(one, -1, 1), -LX_BAD_ARGUMENT);
}

TEST(Lines, OnePeakPerLineAndNoneForNoise) {
    struct Case {
        const char* what;
        std::vector<double> values;
        std::vector<double> pixels;  // the lines' pixel numbers (from 1)
    };
    // A line with two maxima on its top (a dip of 2 %), as noise or a flat
    // top leaves one.
    std::vector<double> split = Gaussians(300, {{150, 4, 1000}});
    split[150] *= 0.98;
    const Case cases[] = {
        {"noise alone", Noisy(2048, {}, 1000.0, 10.0, 2), {}},
        {"noise with a step", Noisy(2048, {}, 1000.0, 10.0, 3), {}},
        {"three lines of 20, 200 and 2000 times the noise",
         Noisy(2048, {{300, 3, 200}, {1000, 3, 2000}, {1700, 3, 20000}}, 1000.0, 10.0, 4),
         {301, 1001, 1701}},
        {"a bright broad line with shot noise on its top", Noisy(2048, {{800, 8, 40000}}, 1000.0, 10.0, 5), {801}},
        {"a line split at its top", split, {150.5}},
        {"two lines six widths apart", Gaussians(300, {{100, 3, 1000}, {118, 3, 600}}), {101, 119}},
        {"a shoulder within the line's width", Gaussians(300, {{100, 4, 1000}, {104, 2, 150}}), {101}},
    };
    for (const Case& c : cases) {
        std::vector<double> values = c.values;
        if (std::string(c.what) == "noise with a step")
            for (std::size_t k = 1024; k < values.size(); ++k) values[k] += 500.0;
        const std::vector<LXSPeak> p = Lines(values);
        ASSERT_EQ(p.size(), c.pixels.size()) << c.what;
        for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i].pixel, c.pixels[i], 1.0) << c.what;
    }
    // Every local maximum of the noise alone, for comparison.
    const std::vector<double> noise = Noisy(2048, {}, 1000.0, 10.0, 2);
    EXPECT_GT(LXSPeaks(noise.data(), nullptr, 2048, 0.0, nullptr, 0), 500);
}

TEST(Lines, GivenProminenceDistanceAndCapacity) {
    const std::vector<double> v =
        Gaussians(400, {{50, 3, 100}, {120, 3, 400}, {200, 3, 200}, {280, 3, 300}, {350, 3, 400}});
    int found = 0;
    // Room for three: the most prominent, in position order.
    std::vector<LXSPeak> p = Lines(v, 3, 0.0, 0.0, &found);
    EXPECT_EQ(found, 5);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NEAR(p[0].pixel, 121, 0.01);
    EXPECT_NEAR(p[1].pixel, 281, 0.01);
    EXPECT_NEAR(p[2].pixel, 351, 0.01);
    // A prominence given: only the lines rising that far.
    EXPECT_EQ(Lines(v, 16, 250.0).size(), 3u);
    // A distance given: lines closer than it are one.
    p = Lines(v, 16, 50.0, 75.0);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NEAR(p[0].pixel, 121, 0.01);  // takes in the line at 51 (70 pixels away)
    EXPECT_NEAR(p[1].pixel, 201, 0.01);  // 80 pixels from either neighbour
    EXPECT_NEAR(p[2].pixel, 351, 0.01);  // takes in the line at 281
    // No room: the count alone; refusals.
    EXPECT_EQ(LXSLines(v.data(), nullptr, 400, 0.0, 0.0, nullptr, 0), 5);
    LXSPeak one;
    EXPECT_EQ(LXSLines(nullptr, nullptr, 400, 0.0, 0.0, &one, 1), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSLines(v.data(), nullptr, 400, kNaN, 0.0, &one, 1), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSLines(v.data(), nullptr, 400, 0.0, kNaN, &one, 1), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSLines(v.data(), nullptr, 400, 0.0, 0.0, nullptr, 1), -LX_BAD_ARGUMENT);
    const std::vector<double> flat(10, 3.0);
    EXPECT_EQ(LXSLines(flat.data(), nullptr, 10, 0.0, 0.0, &one, 1), 0);
}

}  // namespace
