// The processing chain between the scans and the page.
#include <gtest/gtest.h>

#include "lxview/processing.h"
#include "station/capture.h"

namespace {

using lxview::Mode;
using lxview::Processed;
using lxview::Processor;
using lxview::Settings;

const double kAxis[4] = {0, 0, 1, 400};

TEST(Processing, AveragesThenCompletesEveryNScansAndRestartsOnAChangeOfExposure) {
    Processor p;
    p.SetSensor(3, kAxis, 65535, lxstation::Model::Lx5);
    Settings s;
    s.average = 2;
    Processed out;
    const std::uint16_t a[3] = {100, 200, 300}, b[3] = {300, 400, 65535};
    EXPECT_FALSE(p.Add(a, 10, s, out));
    ASSERT_TRUE(p.Add(b, 10, s, out));
    EXPECT_EQ(out.values, (std::vector<double>{200, 300, (300 + 65535) / 2.0}));
    EXPECT_TRUE(out.saturated);
    EXPECT_EQ(out.scans, 2);
    // The next pair starts clean: no saturation carried over.
    EXPECT_FALSE(p.Add(a, 10, s, out));
    // A scan at another exposure throws away the half-gathered average.
    EXPECT_FALSE(p.Add(b, 20, s, out));
    ASSERT_TRUE(p.Add(b, 20, s, out));
    EXPECT_EQ(out.values[0], 300);
}

TEST(Processing, ShowsCountsUntilAReferenceExists) {
    Processor p;
    p.SetSensor(2, kAxis, 65535, lxstation::Model::Lx5);
    Settings s;
    s.mode = Mode::Transmittance;
    Processed out;
    const std::uint16_t scan[2] = {500, 1000};
    ASSERT_TRUE(p.Add(scan, 10, s, out));
    EXPECT_EQ(out.mode, Mode::Counts);
    p.SetDark({100, 100}, 10);
    p.SetReference({900, 1900});
    ASSERT_TRUE(p.Add(scan, 10, s, out));
    EXPECT_EQ(out.mode, Mode::Transmittance);
    EXPECT_DOUBLE_EQ(out.values[0], 50.0);
    EXPECT_DOUBLE_EQ(out.values[1], 50.0);
    EXPECT_FALSE(out.darkExposureDiffers);
    // A reference of another length (another sensor) is not taken.
    p.SetReference({1, 2, 3});
    ASSERT_TRUE(p.Add(scan, 20, s, out));
    EXPECT_TRUE(out.darkExposureDiffers);
}

TEST(Processing, SaturationIsTheDevicesFullScaleAndPeaksAreTheLayers) {
    Processor p;
    p.SetSensor(40, kAxis, 4095, lxstation::Model::Lx5);
    Settings s;
    Processed out;
    // Two lines over a baseline with a ripple of its noise: at buffer
    // elements 10 (saturated) and 30.
    std::uint16_t scan[40];
    for (int k = 0; k < 40; ++k) scan[k] = static_cast<std::uint16_t>(100 + (k % 2) * 2);
    scan[9] = scan[11] = 2000;
    scan[10] = 4095;
    scan[29] = scan[31] = 1500;
    scan[30] = 3000;
    ASSERT_TRUE(p.Add(scan, 10, s, out));
    EXPECT_TRUE(out.saturated);
    // Both lines and nothing of the ripple, pixels counted from 1, at the
    // layer's axis (401 nm at pixel 1).
    ASSERT_EQ(out.peaks.size(), 2u);
    const LXSPeak& top = out.peaks[0].height > out.peaks[1].height ? out.peaks[0] : out.peaks[1];
    EXPECT_NEAR(top.pixel, 11.0, 0.01);
    EXPECT_NEAR(top.wavelength, 411.0, 0.01);
    EXPECT_EQ(p.wavelengths(), lxstation::Wavelengths({0, 0, 1, 400}, 40));
}

}  // namespace
