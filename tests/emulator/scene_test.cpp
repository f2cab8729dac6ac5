// What the sensor looks at: the lamp, absorption bands placed by
// wavelength, the light blocked from the start or by the LX5 shutter, and
// saturation at long exposures.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/lx5_device.h"
#include "emulator/spectrum.h"

namespace {

using lxsim::Absorber;
using lxsim::SyntheticSpectrum;

// The dark offset every sample carries even without light.
constexpr double kDark = SyntheticSpectrum::kDarkCounts;

// ParseSample accepts only "absorber:centre:width:depth" with finite numbers, width above 0 and
// depth from 0 to 6, and returns false for anything else.
TEST(Sample, ParsedFromTheOptionText) {
    struct Case {
        const char* text;
        bool ok;
        double centre, width, depth;
    };
    const Case cases[] = {
        {"absorber:550:20:0.5", true, 550, 20, 0.5}, {"absorber:612.5:3.25:0", true, 612.5, 3.25, 0},
        {"absorber:400:1e1:6", true, 400, 10, 6},    {"absorber:550:0:0.5", false, 0, 0, 0},    // no width
        {"absorber:550:-2:0.5", false, 0, 0, 0},     {"absorber:550:20:-0.1", false, 0, 0, 0},  // negative depth
        {"absorber:550:20:6.5", false, 0, 0, 0},                                                // deeper than 6
        {"absorber:550:20", false, 0, 0, 0},                                                    // a field missing
        {"absorber:550:20:0.5:1", false, 0, 0, 0},                                              // one too many
        {"absorber:550nm:20:0.5", false, 0, 0, 0},   {"absorber:nan:20:0.5", false, 0, 0, 0},
        {"absorber:inf:20:0.5", false, 0, 0, 0},     {"absorber::20:0.5", false, 0, 0, 0},
        {"filter:550:20:0.5", false, 0, 0, 0},       {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Sentinel values show that a rejected text leaves the band untouched.
        Absorber band{1, 2, 3};
        EXPECT_EQ(lxsim::ParseSample(c.text, band), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(band.centreNm, c.centre) << c.text;
            EXPECT_EQ(band.widthNm, c.width) << c.text;
            EXPECT_EQ(band.depth, c.depth) << c.text;
        } else {
            EXPECT_EQ(band.centreNm, 1) << "unchanged after " << c.text;
        }
    }
}

// 1 nm per pixel from 400 nm at pixel index 0.
std::vector<double> Axis(int pixels) {
    // Pixel i sits at 400 + i nm, so 600 nm is index 200 and 590 nm is index 190.
    std::vector<double> axis(static_cast<std::size_t>(pixels));
    for (int i = 0; i < pixels; ++i) axis[static_cast<std::size_t>(i)] = 400.0 + i;
    return axis;
}

TEST(Scene, AnAbsorberTakesItsDepthAtItsWavelengthAndHalfAtHalfWidth) {
    const int pixels = 512;
    lxsim::Scene lamp;
    lamp.lamp = true;
    lxsim::Scene sample = lamp;
    sample.samples.push_back({600.0, 20.0, 0.8});
    SyntheticSpectrum open(pixels, 1), absorbing(pixels, 1);
    open.SetScene(lamp, Axis(pixels));
    absorbing.SetScene(sample, Axis(pixels));
    auto absorbance = [&](int index) {
        // Absorbance is the base-10 log of the lamp's dark-subtracted signal over the sample's;
        // Expected has no noise, so 1e-12 tolerances hold.
        return -std::log10((absorbing.Expected(index, 100) - kDark) / (open.Expected(index, 100) - kDark));
    };
    EXPECT_NEAR(absorbance(200), 0.8, 1e-12);  // 600 nm
    // Half the depth 10 nm from the centre shows widthNm is the full width at half depth: 20 nm
    // gives 0.4 at 590 nm and at 610 nm.
    EXPECT_NEAR(absorbance(190), 0.4, 1e-12);  // 590 nm: half width
    EXPECT_NEAR(absorbance(210), 0.4, 1e-12);
    EXPECT_NEAR(absorbance(100), 0.0, 1e-12);  // 500 nm
    // The lamp lights every pixel: no pixel without light to divide by.
    for (int i = 0; i < pixels; ++i) ASSERT_GT(open.Expected(i, 100) - kDark, 0.1 * (open.Expected(230, 100) - kDark));
}

TEST(Scene, BlockedLightLeavesTheDarkOffsetAndReadNoise) {
    SyntheticSpectrum spectrum(512, 9);
    lxsim::Scene dark;
    dark.dark = true;
    spectrum.SetScene(dark, Axis(512));
    EXPECT_TRUE(spectrum.lightBlocked());
    // Even a 5000 ms exposure leaves blocked light within 30 counts of the dark offset.
    const auto samples = spectrum.Acquire(5000);
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    EXPECT_GT(*lo, kDark - 30);
    EXPECT_LT(*hi, kDark + 30);
    // Unblocking brings back the lamp signal on the same object.
    spectrum.SetLightBlocked(false);
    const auto light = spectrum.Acquire(100);
    EXPECT_GT(*std::max_element(light.begin(), light.end()), 10000);
}

TEST(Scene, TooLongAnExposureSaturatesTheLampTop) {
    SyntheticSpectrum spectrum(512, 4);
    lxsim::Scene lamp;
    lamp.lamp = true;
    spectrum.SetScene(lamp, Axis(512));
    const auto fine = spectrum.Acquire(200);
    // At 200 ms the lamp top stays below 60000 counts.
    EXPECT_LT(*std::max_element(fine.begin(), fine.end()), 60000);
    const auto over = spectrum.Acquire(1000);
    // At 1000 ms more than 100 pixels sit at the 16-bit limit.
    EXPECT_GT(std::count(over.begin(), over.end(), 65535), 100);
}

// The LX5 shutter commands switch the light of the running device.
TEST(Scene, Lx5ShutterModeZeroBlocksTheLightAndModeOneLetsItThrough) {
    // The lamp is on from the start, so the shutter alone decides whether light reaches the
    // detector.
    lxsim::Lx5Config config;
    config.scene.lamp = true;
    lxsim::Lx5Device device(config);
    auto send = [&](std::uint8_t command, const lxsim::Bytes& payload) {
        const lxsim::Bytes request = lxsim::Lx5Device::Frame(command, payload);
        return device.Receive(request.data(), request.size(), 0).at(0);
    };
    auto peak = [&]() {
        const lxsim::Bytes reply = send(lxsim::Lx5Device::kGetSpectrum, {0x00}).reply;
        int top = 0;
        // Reads the LX5 samples low byte first from byte 5 on, leaving out the reply's last bytes.
        for (std::size_t i = 5; i + 3 < reply.size(); i += 2) top = std::max(top, reply[i] | reply[i + 1] << 8);
        return top;
    };
    EXPECT_FALSE(device.lightBlocked());
    EXPECT_GT(peak(), 10000);
    EXPECT_EQ(send(lxsim::Lx5Device::kShutterMode0, {0x01}).summary, "shutter mode 0: light blocked");
    EXPECT_TRUE(device.lightBlocked());
    // The blocked state lasts across requests until mode 1 clears it.
    EXPECT_LT(peak(), kDark + 30);
    EXPECT_EQ(send(lxsim::Lx5Device::kShutterMode1, {0x01}).summary, "shutter mode 1: light through");
    EXPECT_GT(peak(), 10000);
}

}  // namespace
