// The emulator in this process as the station's line, on a virtual clock:
// opened with its configuration, its stamped spectra delivered one by one,
// and a line that vanishes after its spectra and returns is reconnected,
// the same sensor taken up again without a spectrum lost or repeated.
#include <gtest/gtest.h>

#include <cmath>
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

// A spectrum cancelled during its exposure (Ctrl-C, a time-out) is still
// sent by the device when the exposure ends. The next call throws it away
// and delivers a spectrum of its own, at its own exposure, waiting at most
// for the rest of the cancelled exposure, its transfer and the drain's
// margin; the call after that waits for nothing.
TEST(EmulatorLine, AfterACancelTheLateSpectrumIsDrainedWithinItsBound) {
    for (const char* model : {"lx5", "lx9"}) {
        SCOPED_TRACE(model);
        lxtest::VirtualClock clock;
        lxstation::Station station(&clock);
        Failure why;
        ASSERT_TRUE(station.OpenEmulator(Configured({"--model", model, "--stamp"}), why)) << why.reason;
        std::string error;
        ASSERT_TRUE(station.SetExposure(3000, error)) << error;
        const std::uint64_t began = clock.Now();
        clock.OnAdvance([&, at = began + 100](std::uint64_t now) {
            if (now >= at) station.Cancel();
        });
        lxstation::Spectrum spectrum;
        EXPECT_FALSE(station.Acquire(spectrum, why));
        clock.OnAdvance(nullptr);
        EXPECT_EQ(why.status, LX_CANCELLED);
        EXPECT_LT(clock.Now() - began, 200u);
        station.ResetCancel();

        ASSERT_TRUE(station.SetExposure(10, error)) << error;
        ASSERT_TRUE(station.Acquire(spectrum, why)) << why.reason;
        EXPECT_EQ(StampOf(spectrum), 2u) << "not the cancelled spectrum";
        EXPECT_EQ(spectrum.raw.at(3), 10) << "taken at its own exposure";
        EXPECT_EQ(spectrum.attempts, 1);
        // The cancelled exposure ends at began + 3000; then its transfer
        // (about 11 ms for 512 pixels, 45 ms for 2048), this call's own
        // exposure and transfer, and at most the drain's margin.
        EXPECT_LE(clock.Now() - began, 3000 + 2 * 50 + 10 + lxstation::DRAIN_MARGIN_MS);

        const std::uint64_t after = clock.Now();
        ASSERT_TRUE(station.Acquire(spectrum, why)) << why.reason;
        EXPECT_EQ(StampOf(spectrum), 3u);
        EXPECT_LE(clock.Now() - after, 10u + 60u) << "nothing left to drain";
    }
}

// The peaks a spectrum carries are the lines a person sees: the emulator's
// five, one peak each, for both models, raw, averaged and smoothed.
TEST(EmulatorLine, ItsFiveLinesAreFivePeaks) {
    struct Case {
        const char* model;
        int average, boxcar;
    };
    for (const Case& c : {Case{"lx5", 1, 0}, Case{"lx5", 4, 2}, Case{"lx9", 1, 0}, Case{"lx9", 1, 5}}) {
        SCOPED_TRACE(std::string(c.model) + " average " + std::to_string(c.average) + " boxcar " +
                     std::to_string(c.boxcar));
        lxtest::VirtualClock clock;
        lxstation::Station station(&clock);
        Failure why;
        ASSERT_TRUE(station.OpenEmulator(Configured({"--model", c.model, "--seed", "3"}), why)) << why.reason;
        std::string error;
        ASSERT_TRUE(station.SetExposure(150, error) && station.SetAverage(c.average, error) &&
                    station.SetBoxcar(c.boxcar, error))
            << error;
        for (int spectra = 0; spectra < 5; ++spectra) {
            lxstation::Spectrum spectrum;
            ASSERT_TRUE(station.Acquire(spectrum, why)) << why.reason;
            ASSERT_EQ(spectrum.peaks.size(), 5u);
            // At 18, 39, 47, 66 and 83 % of the detector, pixels from 1.
            const double at[] = {0.18, 0.39, 0.47, 0.66, 0.83};
            for (std::size_t i = 0; i < 5; ++i)
                EXPECT_NEAR(spectrum.peaks[i].pixel, std::round(at[i] * station.Pixels()) + 1, 1.0);
        }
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
