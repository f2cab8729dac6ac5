// Axes, interpolation, the grid, resampling and band integrals through the C
// interface, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "lxspectra.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A NaN in want demands a NaN in got. Otherwise the tolerance scales with max(1, |want|), so it is
// absolute near zero and relative above one. With the default 1e-12, want 0 allows |got| up to
// 1e-12, and want 1e6 allows an error of 1e-6.
void ExpectValues(const std::vector<double>& got, const std::vector<double>& want, double tolerance = 1e-12) {
    // Stopping here keeps the loop from indexing past the end of a shorter got.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (std::isnan(want[k]))
            EXPECT_TRUE(std::isnan(got[k])) << "k=" << k << " got " << got[k];
        else
            EXPECT_NEAR(got[k], want[k], tolerance * std::fmax(1.0, std::fabs(want[k]))) << "k=" << k;
    }
}

// Each case converts wavelengths in nm to the chosen axis and expects the return value to equal
// the number of missing outputs. Wavenumbers are 1e7 / nm, and Raman shifts are 1e7 / laser - 1e7
// / nm. A wavelength of 0, a negative one or NaN comes out missing. So does 1e-310 nm, because 1e7
// / 1e-310 = 1e317 is beyond the largest double.
TEST(ConvertAxis, WavenumbersAndRamanShiftsOfKnownLines) {
    struct Case {
        int axis;
        double laser;
        std::vector<double> nm, want;
    };
    // 1 cm = 1e7 nm. A 500 nm laser is 20000 cm^-1; a line at 625 nm
    // (16000 cm^-1) is shifted by 4000 cm^-1, one at 400 nm (25000 cm^-1)
    // is anti-Stokes, -5000; the laser line itself is at 0.
    const Case cases[] = {
        {LXS_AXIS_WAVELENGTH, 0, {400, 625}, {400, 625}},
        {LXS_AXIS_WAVENUMBER, 0, {500, 625, 1000}, {20000, 16000, 10000}},
        {LXS_AXIS_RAMAN_SHIFT, 500, {625, 400, 500}, {4000, -5000, 0}},
        // A 785 nm laser (12738.85 cm^-1) and the 1001 cm^-1 ring line seen
        // at 1e7 / (12738.85 - 1001) = 851.94 nm.
        {LXS_AXIS_RAMAN_SHIFT, 785, {1e7 / (1e7 / 785 - 1001)}, {1001}},
        {LXS_AXIS_WAVENUMBER, 0, {0, -1, kNaN, 1e-310}, {kNaN, kNaN, kNaN, kNaN}},
    };
    // The expected return value is derived from the NaNs in want, so every case states its missing
    // outputs only once.
    for (const Case& c : cases) {
        std::vector<double> out(c.nm.size());
        int missing = 0;
        for (double w : c.want) missing += std::isnan(w);
        EXPECT_EQ(LXSConvertAxis(c.axis, c.nm.data(), c.laser, out.data(), static_cast<int>(out.size())), missing);
        ExpectValues(out, c.want);
    }
    const double nm[1] = {500};
    double out[1];
    // The code 4 is expected to be refused as an axis.
    EXPECT_EQ(LXSConvertAxis(4, nm, 0, out, 1), -LX_BAD_ARGUMENT);
    // A Raman shift needs a laser wavelength, and 0 counts as none. The wavenumber conversion
    // ignores the laser, so the same 0 is accepted there.
    EXPECT_EQ(LXSConvertAxis(LXS_AXIS_RAMAN_SHIFT, nm, 0, out, 1), -LX_BAD_ARGUMENT);  // no laser
    EXPECT_EQ(LXSConvertAxis(LXS_AXIS_WAVENUMBER, nm, 0, out, 1), 0);                  // none needed
}

// Values are linear between table points: at 425 nm, halfway from (400, 1) to (450, 2), the value
// is 1.5. A point outside the table's range, or a NaN point, comes out missing. A falling table
// works like a rising one. A NaN y spoils the intervals beside it, but the exact table points 400
// and 500 are still found. A one-point table gives a value only at that point.
TEST(Interpolate, ATableOntoOtherPointsWithoutExtrapolating) {
    // A lamp's values every 50 nm onto a sensor's wavelengths.
    struct Case {
        std::vector<double> x, y, at, want;
    };
    const Case cases[] = {
        {{400, 450, 500}, {1, 2, 4}, {390, 400, 425, 475, 500, 510, kNaN}, {kNaN, 1, 1.5, 3, 4, kNaN, kNaN}},
        {{500, 450, 400}, {4, 2, 1}, {425, 475, 500.5}, {1.5, 3, kNaN}},  // a falling table
        {{400, 450, 500}, {1, kNaN, 4}, {400, 420, 500}, {1, kNaN, 4}},   // missing where it is used
        {{450}, {2}, {450, 451}, {2, kNaN}},
    };
    // The table's x and y must pair up before their size is passed as one count.
    for (const Case& c : cases) {
        ASSERT_EQ(c.x.size(), c.y.size());
        std::vector<double> out(c.at.size());
        int missing = 0;
        for (double w : c.want) missing += std::isnan(w);
        EXPECT_EQ(LXSInterpolate(c.x.data(), c.y.data(), static_cast<int>(c.x.size()), c.at.data(), out.data(),
                                 static_cast<int>(out.size())),
                  missing);
        ExpectValues(out, c.want);
    }
    // An empty table covers nothing.
    const double none[1] = {0}, at[1] = {450};
    double out[1];
    // A table of zero points leaves the one requested point missing and counts it.
    EXPECT_EQ(LXSInterpolate(none, none, 0, at, out, 1), 1);
    EXPECT_TRUE(std::isnan(out[0]));
}

// With a null output and capacity 0, LXSGrid returns only the point count. Points go from start by
// step towards stop, and stop is included when it lies on the grid. For 0 to 1 by 0.3 the points
// are 0, 0.3, 0.6 and 0.9, which makes 4. The first case must give 3001 points even though the
// quotient falls just short of 3000 in doubles.
TEST(Grid, PointsFromStartTowardsStop) {
    struct Case {
        double start, stop, step;
        int n;
        double last;
    };
    const Case cases[] = {
        {400, 700, 0.1, 3001, 700},  // (700 - 400) / 0.1 is 2999.99... in doubles
        {0, 1, 0.3, 4, 0.9},         // stop not on the grid
        {10, 0, -2.5, 5, 0},         // falling
        {5, 5, 1, 1, 5},
        {5, 5, -1, 1, 5},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(LXSGrid(c.start, c.stop, c.step, nullptr, 0), c.n) << c.start << ":" << c.stop << ":" << c.step;
        // The one extra element, preset to -1, shows whether anything was written past the given
        // capacity.
        std::vector<double> out(static_cast<std::size_t>(c.n) + 1, -1.0);
        ASSERT_EQ(LXSGrid(c.start, c.stop, c.step, out.data(), c.n), c.n);
        EXPECT_EQ(out[0], c.start);
        EXPECT_NEAR(out[static_cast<std::size_t>(c.n) - 1], c.last, 1e-12);
        EXPECT_EQ(out.back(), -1.0);  // nothing past the capacity
    }
    EXPECT_EQ(LXSGrid(400, 700, 0.1, nullptr, 0), 3001);
    std::vector<double> axis(3001);
    LXSGrid(400, 700, 0.1, axis.data(), 3001);
    EXPECT_EQ(axis.back(), 700.0);  // exactly: the sensor's last pixel may sit there
    // These are refused: a step pointing away from stop, a zero step, a NaN stop, a grid of 1e10 +
    // 1 points that no int can count, and an infinite step.
    for (const Case& bad : {Case{0, 1, -1, 0, 0}, Case{0, 1, 0, 0, 0}, Case{0, kNaN, 1, 0, 0}, Case{0, 1e10, 1, 0, 0},
                            Case{0, 1, std::numeric_limits<double>::infinity(), 0, 0}})
        EXPECT_EQ(LXSGrid(bad.start, bad.stop, bad.step, nullptr, 0), -LX_BAD_ARGUMENT)
            << bad.start << ":" << bad.stop << ":" << bad.step;
    // The count must fit the result.
    EXPECT_EQ(LXSGrid(0, INT32_MAX - 1.0, 1, nullptr, 0), INT32_MAX);
    EXPECT_EQ(LXSGrid(0, INT32_MAX, 1, nullptr, 0), -LX_BAD_ARGUMENT);
    double one[1];
    // A null output with a nonzero capacity is refused, and so is a negative capacity.
    EXPECT_EQ(LXSGrid(0, 1, 1, nullptr, 1), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSGrid(0, 1, 1, one, -1), -LX_BAD_ARGUMENT);
}

// The grid points are interpolated linearly on the pixel axis, and points beyond the axis are
// missing. In the uneven case, 3.5 lies between (3, 4) and (6, 10), which gives 4 + 0.5 * 2 = 5.
// In the NaN case, grid points 0.5, 1 and 1.5 touch the missing pixel, while 0 and 2 fall on good
// pixels.
TEST(Resample, LinearBetweenPixelsAndMissingOutsideTheRange) {
    struct Case {
        const char* what;
        std::vector<double> axis, values;
        double start, stop, step;
        std::vector<double> want;
    };
    const Case cases[] = {
        // v = 10 (nm - 499) on pixels at 500..504 nm.
        {"a grid that starts and ends outside the range",
         {500, 501, 502, 503, 504},
         {10, 20, 30, 40, 50},
         499,
         505,
         0.5,
         {kNaN, kNaN, 10, 15, 20, 25, 30, 35, 40, 45, 50, kNaN, kNaN}},
        // v = 22 - u on a falling axis, as wavenumbers fall along the pixels.
        {"a falling axis", {20, 18, 16, 14}, {2, 4, 6, 8}, 13, 21, 1, {kNaN, 8, 7, 6, 5, 4, 3, 2, kNaN}},
        {"a falling grid on a falling axis", {20, 18, 16, 14}, {2, 4, 6, 8}, 21, 13, -2, {kNaN, 3, 5, 7, kNaN}},
        {"missing next to a missing pixel", {0, 1, 2, 3}, {1, kNaN, 3, 4}, 0, 3, 0.5, {1, kNaN, kNaN, kNaN, 3, 3.5, 4}},
        {"an uneven axis", {0, 1, 3, 6}, {0, 2, 4, 10}, 0.5, 5, 1.5, {1, 3, 5, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.axis.size(), c.values.size());
        // The extra -1 element catches any write past the n passed as capacity.
        std::vector<double> out(c.want.size() + 1, -1.0);
        const int n = static_cast<int>(c.want.size());
        // The return value is the number of grid points, here exactly the capacity.
        ASSERT_EQ(LXSResample(c.axis.data(), c.values.data(), static_cast<int>(c.axis.size()), c.start, c.stop, c.step,
                              out.data(), n),
                  n);
        EXPECT_EQ(out.back(), -1.0);
        out.pop_back();
        ExpectValues(out, c.want);
    }
}

TEST(Resample, WritesNoMoreThanItsCapacityAndRefusesAxesThatTurn) {
    const std::vector<double> axis = {500, 501, 502}, values = {1, 2, 3};
    double out[3] = {-1, -1, -1};
    // The grid 500, 500.5, ..., 502 has five points, and all five are counted. Only the first two
    // fit the capacity, and out[2] must stay untouched.
    EXPECT_EQ(LXSResample(axis.data(), values.data(), 3, 500, 502, 0.5, out, 2), 5);
    EXPECT_EQ(out[1], 1.5);
    EXPECT_EQ(out[2], -1.0);
    EXPECT_EQ(LXSResample(axis.data(), values.data(), 3, 500, 502, 0.5, nullptr, 0), 5);
    // With no pixels, the three grid points 500, 501 and 502 are all missing. The return value
    // still counts grid points, not missing ones.
    EXPECT_EQ(LXSResample(axis.data(), values.data(), 0, 500, 502, 1, out, 3), 3);  // no pixels: all missing
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[2]));

    // Refusals write nothing.
    out[0] = out[1] = out[2] = -1;
    // Each of these axes is refused: one that turns back, one that repeats a value, one holding a
    // NaN, and one that repeats at its end. Both functions apply the same checks.
    for (const std::vector<double>& bad : {std::vector<double>{1, 3, 2}, std::vector<double>{1, 1, 2},
                                           std::vector<double>{1, kNaN, 2}, std::vector<double>{3, 2, 2}}) {
        EXPECT_EQ(LXSResample(bad.data(), values.data(), 3, 1, 2, 1, out, 2), -LX_BAD_ARGUMENT) << bad[1];
        EXPECT_EQ(LXSInterpolate(bad.data(), values.data(), 3, out, out, 1), -LX_BAD_ARGUMENT) << bad[1];
    }
    // An output that overlaps the values, or in LXSInterpolate overlaps y, is refused. The input
    // must be left as it was.
    std::vector<double> shared = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(LXSResample(axis.data(), shared.data(), 3, 500, 502, 1, shared.data() + 2, 3), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSInterpolate(axis.data(), shared.data(), 3, axis.data(), shared.data() + 1, 3), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSResample(axis.data(), values.data(), 3, 500, 502, 0, out, 3), -LX_BAD_ARGUMENT);
    // None of the refused calls wrote to out.
    for (double v : out) EXPECT_EQ(v, -1.0);
    EXPECT_EQ(shared, (std::vector<double>{0, 1, 2, 3, 4, 5}));
}

// The band integral is the trapezoid area under the linearly interpolated curve between the band's
// ends. The mean is that area divided by the band's width. A band of width 0 has area 0, and its
// mean is the curve's value there: 2 at 1.5 on the triangle. A NaN value spoils only the bands
// whose intervals use it. The band 0 to 2 stops at the pixel before the NaN.
TEST(Bands, IntegralsAndMeansOfStraightLinesAndATriangle) {
    struct Case {
        const char* what;
        std::vector<double> axis, values;
        LXSBand band;
        double integral, mean;
    };
    const std::vector<double> u = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<double> line = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21};  // 2u + 1
    const std::vector<double> t = {0, 1, 2, 3, 4}, triangle = {0, 0, 4, 0, 0};
    const std::vector<double> falling = {4, 3, 2, 1, 0};  // as a wavenumber axis falls
    const Case cases[] = {
        // The integral of 2u + 1 is u^2 + u: (7.25^2 + 7.25) - (2.5^2 + 2.5)
        // = 59.8125 - 8.75 = 51.0625, over a width of 4.75: 10.75, the line
        // at the band's middle, 4.875.
        {"a line, both ends between pixels", u, line, {2.5, 7.25}, 51.0625, 10.75},
        {"a line, the whole axis", u, line, {0, 10}, 110, 11},
        {"a line, within one pixel interval", u, line, {3.25, 3.75}, 4, 8},  // 8 at 3.5, over 0.5
        // The triangle's area is 4 * 2 / 2. From 1.5 to 2.5 the line is at 2,
        // 4, 2: (2 + 4) / 2 * 0.5 twice, 3. From 1.25 to 1.75, at 1 and 3: 1.
        // From 0 to 2, its rising side: 4 * 1 / 2 = 2.
        {"the triangle", t, triangle, {0, 4}, 4, 1},
        {"the triangle's top", t, triangle, {1.5, 2.5}, 3, 3},
        {"the band given the other way round", t, triangle, {2.5, 1.5}, 3, 3},
        {"on its rising side", t, triangle, {1.25, 1.75}, 1, 2},
        {"a band of width 0", t, triangle, {1.5, 1.5}, 0, 2},
        {"on a falling axis the area is positive too", falling, triangle, {1.5, 2.5}, 3, 3},
        // 3u - 1 on uneven pixels: [1.5u^2 - u] from 0.5 to 5
        // = (37.5 - 5) - (0.375 - 0.5) = 32.625, over 4.5: 7.25.
        {"uneven pixels", {0, 1, 3, 6}, {-1, 2, 8, 17}, {0.5, 5}, 32.625, 7.25},
        {"reaching below the axis", t, triangle, {-1, 2}, kNaN, kNaN},
        {"reaching past its end", t, triangle, {3, 4.0001}, kNaN, kNaN},
        {"an end that is NaN", t, triangle, {kNaN, 2}, kNaN, kNaN},
        {"holding a missing value", t, {0, 0, 4, kNaN, 0}, {2.5, 4}, kNaN, kNaN},
        {"beside a missing value", t, {0, 0, 4, kNaN, 0}, {0, 2}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.axis.size(), c.values.size());
        // Both outputs start at -1, so an output that is never written fails the check.
        double integral = -1, mean = -1;
        const int n = static_cast<int>(c.axis.size());
        // The return value counts missing bands, and with one band it must equal the bool "this
        // case is missing", which is 0 or 1.
        EXPECT_EQ(LXSBands(c.axis.data(), c.values.data(), n, &c.band, 1, &integral, &mean), std::isnan(c.integral));
        ExpectValues({integral, mean}, {c.integral, c.mean});
    }
}

// The band from -1 to 1 reaches below the axis, so it alone is missing and the count is 1. Either
// output array may be null, and the count is still returned. Zero bands with a null array give 0.
TEST(Bands, SeveralAtOnceEitherOutputMayBeLeftOut) {
    const std::vector<double> u = {0, 1, 2, 3, 4}, triangle = {0, 0, 4, 0, 0};
    const LXSBand bands[3] = {{0, 4}, {1.5, 2.5}, {-1, 1}};
    double integrals[3], means[3];
    EXPECT_EQ(LXSBands(u.data(), triangle.data(), 5, bands, 3, integrals, means), 1);
    ExpectValues({integrals[0], integrals[1], integrals[2]}, {4, 3, kNaN});
    ExpectValues({means[0], means[1], means[2]}, {1, 3, kNaN});
    double only[3] = {-1, -1, -1};
    EXPECT_EQ(LXSBands(u.data(), triangle.data(), 5, bands, 3, nullptr, only), 1);
    EXPECT_EQ(only[1], 3);
    EXPECT_EQ(LXSBands(u.data(), triangle.data(), 5, bands, 3, nullptr, nullptr), 1);
    EXPECT_EQ(LXSBands(u.data(), triangle.data(), 5, nullptr, 0, nullptr, nullptr), 0);

    // Refused: an axis that turns, outputs over an input or each other.
    const std::vector<double> turning = {0, 1, 2, 1, 0};
    // An axis that rises and then falls is refused even though the bands lie on it.
    EXPECT_EQ(LXSBands(turning.data(), triangle.data(), 5, bands, 3, integrals, means), -LX_BAD_ARGUMENT);
    std::vector<double> shared = {0, 1, 2, 3, 4, 0, 0, 0};
    // Outputs may not overlap the axis, each other or the band array. integrals + 2 overlaps the
    // three-element means in its last element. A null band array with a count of 1 is refused, and
    // so is a negative count.
    EXPECT_EQ(LXSBands(shared.data(), triangle.data(), 5, bands, 3, shared.data() + 3, nullptr), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSBands(u.data(), triangle.data(), 5, bands, 3, integrals, integrals + 2), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSBands(u.data(), triangle.data(), 5, bands, 3, nullptr, const_cast<double*>(&bands[2].start)),
              -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSBands(u.data(), triangle.data(), 5, nullptr, 1, integrals, means), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LXSBands(u.data(), triangle.data(), 5, bands, -1, integrals, means), -LX_BAD_ARGUMENT);
}

}  // namespace
