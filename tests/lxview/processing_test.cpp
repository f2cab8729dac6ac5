// The processing chain between the layer's spectra and the page.
#include <gtest/gtest.h>

#include "lxview/processing.h"
#include "station/capture.h"

namespace {

using lxview::Mode;
using lxview::Processed;
using lxview::Processor;
using lxview::Scans;
using lxview::Settings;

const double kAxis[4] = {0, 0, 1, 400};

Scans Counts(std::vector<double> mean, int scans = 1, bool saturated = false) {
    Scans s;
    s.mean = std::move(mean);
    s.scans = scans;
    s.saturated = saturated;
    return s;
}

TEST(Processing, TakesTheLayersMeanAndRefusesAnotherPixelCount) {
    Processor p;
    p.SetSensor(3, kAxis, lxstation::Model::Lx5);
    Settings s;
    s.average = 2;
    Processed out;
    ASSERT_TRUE(p.Make(Counts({200, 300, 32767.5}, 2, true), 10, s, out));
    EXPECT_EQ(out.values, (std::vector<double>{200, 300, 32767.5}));
    EXPECT_TRUE(out.saturated);
    EXPECT_EQ(out.scans, 2);
    EXPECT_EQ(out.exposure, 10);
    EXPECT_FALSE(p.Make(Counts({1, 2}), 10, s, out));
}

TEST(Processing, ShowsCountsUntilAReferenceExists) {
    Processor p;
    p.SetSensor(2, kAxis, lxstation::Model::Lx5);
    Settings s;
    s.mode = Mode::Transmittance;
    Processed out;
    const Scans scan = Counts({500, 1000});
    ASSERT_TRUE(p.Make(scan, 10, s, out));
    EXPECT_EQ(out.mode, Mode::Counts);
    p.SetDark({100, 100}, 10);
    p.SetReference({900, 1900});
    ASSERT_TRUE(p.Make(scan, 10, s, out));
    EXPECT_EQ(out.mode, Mode::Transmittance);
    EXPECT_DOUBLE_EQ(out.values[0], 50.0);
    EXPECT_DOUBLE_EQ(out.values[1], 50.0);
    EXPECT_FALSE(out.darkExposureDiffers);
    // The dark is named as files name it, the exposure in the model's unit.
    EXPECT_EQ(out.dark.substr(out.dark.find(" (")), " (exposure 10 device units, 1 scan)");
    // A reference of another length (another sensor) is not taken.
    p.SetReference({1, 2, 3});
    ASSERT_TRUE(p.Make(scan, 20, s, out));
    EXPECT_TRUE(out.darkExposureDiffers);
}

TEST(Processing, PeaksAreTheLayers) {
    Processor p;
    p.SetSensor(40, kAxis, lxstation::Model::Lx9);
    Settings s;
    Processed out;
    // Two lines over a baseline with a ripple of its noise: at buffer
    // elements 10 and 30.
    std::vector<double> scan(40);
    for (int k = 0; k < 40; ++k) scan[static_cast<std::size_t>(k)] = 100 + (k % 2) * 2;
    scan[9] = scan[11] = 2000;
    scan[10] = 4095;
    scan[29] = scan[31] = 1500;
    scan[30] = 3000;
    ASSERT_TRUE(p.Make(Counts(scan), 10, s, out));
    // Both lines and nothing of the ripple, pixels counted from 1, at the
    // layer's axis (401 nm at pixel 1).
    ASSERT_EQ(out.peaks.size(), 2u);
    const LXSPeak& top = out.peaks[0].height > out.peaks[1].height ? out.peaks[0] : out.peaks[1];
    EXPECT_NEAR(top.pixel, 11.0, 0.01);
    EXPECT_NEAR(top.wavelength, 411.0, 0.01);
    EXPECT_EQ(p.wavelengths(), lxstation::Wavelengths({0, 0, 1, 400}, 40));
}

}  // namespace
