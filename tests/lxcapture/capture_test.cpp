// Wavelengths from the device's calibration, and the mean of several spectra.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "lxcapture/capture.h"

namespace {

using lxcapture::Average;
using lxcapture::Wavelengths;

// The cases show Wavelengths evaluating a[0]·p³ + a[1]·p² + a[2]·p + a[3] at pixels p = 1, 2, 3.
// For example, the last case at p = 2 gives 0.5·8 − 2·4 + 3·2 + 100 = 102.
TEST(Calibration, FirstCoefficientIsTheCubicTermAndPixelsCountFromOne) {
    struct Case {
        std::array<float, 4> a;
        std::vector<double> expected;  // pixels 1, 2, 3
    };
    const Case cases[] = {
        {{0, 0, 0, 5}, {5, 5, 5}},
        {{0, 0, 1, 0}, {1, 2, 3}},
        {{0, 1, 0, 0}, {1, 4, 9}},
        {{1, 0, 0, 0}, {1, 8, 27}},
        {{0.5f, -2, 3, 100}, {101.5, 102, 104.5}},
    };
    // On a failure, a[0] and a[3] are printed to show which case it was, since they are the cubic
    // and the constant terms.
    for (const Case& c : cases) EXPECT_EQ(Wavelengths(c.a, 3), c.expected) << c.a[0] << " " << c.a[3];
}

TEST(Calibration, EmulatorDefaultsSpanTheVisibleAndNearInfrared) {
    // The LX5 emulator's calibration, as the device record holds it (floats).
    const std::vector<double> nm = Wavelengths({1.5e-9f, -1.1e-4f, 1.345f, 338.6f}, 512);
    ASSERT_EQ(nm.size(), 512u);
    // Pixel 1: 1.5e-9 - 1.1e-4 + 1.345 + 338.6; pixel 512 likewise.
    EXPECT_NEAR(nm.front(), 339.9449, 1e-3);
    EXPECT_NEAR(nm.back(), 1.5e-9 * 512 * 512 * 512 - 1.1e-4 * 512 * 512 + 1.345 * 512 + 338.6, 1e-3);
    // A pixel count of zero or below yields an empty vector, not an error.
    EXPECT_TRUE(Wavelengths({0, 0, 1, 0}, 0).empty());
    EXPECT_TRUE(Wavelengths({0, 0, 1, 0}, -3).empty());
}

TEST(Averaging, MeanPerSampleWithoutOverflow) {
    const std::vector<std::vector<std::uint16_t>> spectra = {
        {1, 2, 65535},
        {2, 3, 65535},
        {4, 4, 65535},
    };
    // Each value in the 65535 column sums to 196605, which is beyond uint16_t. A mean of exactly
    // 65535 therefore shows the sum is not kept in 16 bits.
    const std::vector<double> mean = Average(spectra);
    ASSERT_EQ(mean.size(), 3u);
    EXPECT_DOUBLE_EQ(mean[0], 7.0 / 3.0);
    EXPECT_DOUBLE_EQ(mean[1], 3.0);
    EXPECT_DOUBLE_EQ(mean[2], 65535.0);
    EXPECT_EQ(Average({{10, 20}}), (std::vector<double>{10, 20}));
    // An empty list of spectra gives an empty mean.
    EXPECT_TRUE(Average({}).empty());
}

}  // namespace
