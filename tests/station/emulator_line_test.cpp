// The emulator in this process as the station's line, on a virtual clock:
// opened with its configuration, its stamped spectra delivered one by one,
// and a line that vanishes after its spectra and returns is reconnected,
// the same sensor taken up again without a spectrum lost or repeated.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/config.h"
#include "emulator/spectrum.h"
#include "station/emulator_line.h"
#include "station/station.h"
#include "virtual_clock.h"

namespace {

using lxstation::EventKind;
using lxstation::Failure;
using lxstation::Model;

lxsim::EmulatorConfig Configured(const std::vector<std::string>& words) {
    const lxsim::ParsedEmulatorOptions parsed = lxsim::ParseEmulatorOptions(words);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return parsed.config;
}

std::uint32_t StampOf(const lxstation::Spectrum& spectrum) {
    EXPECT_EQ(spectrum.raw.at(0), lxsim::kStampMagic);
    return spectrum.raw.at(1) | static_cast<std::uint32_t>(spectrum.raw.at(2)) << 16;
}

TEST(EmulatorLine, OpensTheConfiguredSensorAndDeliversItsStampedSpectraInOrder) {
    lxtest::VirtualClock clock;
    lxstation::Station station(&clock);
    Failure why;
    ASSERT_TRUE(station.OpenEmulator(Configured({"--model", "lx9", "--serial", "4711", "--stamp"}), why)) << why.reason;
    EXPECT_EQ(station.GetModel(), Model::Lx9);
    EXPECT_EQ(station.Identity().serialNumber, "4711");
    EXPECT_EQ(station.LineName(), "the emulator");
    std::string error;
    ASSERT_TRUE(station.SetExposure(7, error));
    for (std::uint32_t expected = 1; expected <= 3; ++expected) {
        lxstation::Spectrum spectrum;
        ASSERT_TRUE(station.Acquire(spectrum, why)) << why.reason;
        EXPECT_EQ(StampOf(spectrum), expected);
        EXPECT_EQ(spectrum.raw.at(3), 7) << "the exposure the device was given";
    }
}

TEST(EmulatorLine, AVanishedLineIsWaitedForAndTheSpectraGoOnWhereTheyStopped) {
    lxtest::VirtualClock clock;
    lxstation::Station station(&clock);
    std::vector<std::string> heard;
    station.SetEventHandler([&](const lxstation::Event& e) {
        if (e.kind == EventKind::Gap) heard.push_back("gap");
        if (e.kind == EventKind::State && e.state == lxstation::State::Reconnecting) heard.push_back(e.text);
    });
    Failure why;
    ASSERT_TRUE(station.OpenEmulator(
        Configured({"--model", "lx5", "--stamp", "--vanish-after", "2", "--return-after", "1500"}), why))
        << why.reason;
    station.SetReconnect(true, std::chrono::milliseconds(10000));
    const std::uint64_t began = clock.Now();
    for (std::uint32_t expected = 1; expected <= 5; ++expected) {
        lxstation::Spectrum spectrum;
        ASSERT_TRUE(station.Acquire(spectrum, why)) << expected << ": " << why.reason;
        EXPECT_EQ(StampOf(spectrum), expected);
    }
    // Gone after spectra 2 and 4, each time back 1.5 s later.
    EXPECT_EQ(heard,
              (std::vector<std::string>{
                  "the emulator failed while reading from the emulator: the emulated adapter was pulled out", "gap",
                  "the emulator failed while reading from the emulator: the emulated adapter was pulled out", "gap"}));
    EXPECT_GE(clock.Now() - began, 3000u);
    EXPECT_LT(clock.Now() - began, 6000u);
}

TEST(EmulatorLine, ALineThatStaysGoneEndsTheWaitWithItsReason) {
    lxtest::VirtualClock clock;
    lxstation::Station station(&clock);
    Failure why;
    ASSERT_TRUE(station.OpenEmulator(Configured({"--vanish-after", "1"}), why)) << why.reason;
    station.SetReconnect(true, std::chrono::milliseconds(2000));
    lxstation::Spectrum spectrum;
    ASSERT_TRUE(station.Acquire(spectrum, why)) << why.reason;
    EXPECT_FALSE(station.Acquire(spectrum, why));
    EXPECT_EQ(why.status, LX_LINE_GONE);
    EXPECT_EQ(why.reason.rfind("the emulator did not come back within 2 s", 0), 0u) << why.reason;
}

}  // namespace
