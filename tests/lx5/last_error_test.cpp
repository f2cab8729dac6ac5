// Why a call failed, as LX5GetLastError reports it: one case per reason the
// LX5 library can meet, each from a fresh context.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "lx5_fixture.h"
#include "common/status.h"
#include "tamsel_lx5lib.h"

namespace {

using namespace lxtest;

// Each case sets up a fresh fixture, optionally brings a working 16-pixel device through
// LX5SensorInit, then lets `turnBad` replace some of the device's answers before one library call
// runs. The test then compares that call's return value and the status LX5GetLastError reports.
// Initialising first matters: the init must succeed and report LX_OK, so the status seen
// afterwards can only come from the failing call. A last test checks that a call made with no line
// registered reports LX_LINE_GONE, and that a later successful init resets the status to LX_OK.
const double kCalibration[4] = {352.0, 0.001, 1.0, 350.0};
// Shared receive buffer for every LX5GetData call here; 2048 samples is more than the 16 pixels
// the working device reports.
std::uint16_t g_samples[2048];

struct Case {
    const char* what;
    bool initFirst;  // a working device is queried before the device turns bad
    // Runs after the optional init, so any answer it sets with Always replaces the one from
    // Standard for that command.
    std::function<void(ScriptedLx5&, FakeLine&)> turnBad;
    // Calls that return nothing, such as LX5SetShutterOpen, are wrapped to return 0 so they fit
    // this signature.
    std::function<std::int32_t()> call;
    std::int32_t result;
    LXStatus status;
};

const Case kCases[] = {
    {"silent device: init", false, [](ScriptedLx5&, FakeLine&) {}, [] { return LX5SensorInit(); }, 0, LX_TIMEOUT},
    {"pixel count of three bytes: init", false,
     [](ScriptedLx5& d, FakeLine&) {
         d.Standard("LX5-1", 16, kCalibration);
         // A pixel count needs four bytes (BigEndian32 in Standard), so this three-byte payload is
         // well framed but has the wrong length.
         d.Always(lx5::CMD_GET_BAND_NUMBER, {{Lx5Frame(lx5::CMD_GET_BAND_NUMBER, {0, 0, 16})}});
     },
     [] { return LX5SensorInit(); }, 0, LX_WRONG_REPLY},
    {"spectrum with a bad checksum", true,
     [](ScriptedLx5& d, FakeLine&) {
         d.Always(lx5::CMD_GET_SPECTRUM, {{Lx5FrameWithChecksum(lx5::CMD_GET_SPECTRUM, {1, 2}, 0, 0)}});
     },
     [] { return LX5GetData(g_samples, 0); }, 0, LX_CHECKSUM},
    {"device always busy", true,
     [](ScriptedLx5& d, FakeLine&) { d.Always(lx5::CMD_GET_SPECTRUM, {{Lx5Frame(lx5::CMD_BUSY, {0})}}); },
     [] { return LX5GetData(g_samples, 0); }, 0, LX_BUSY},
    {"reply to another command", true,
     [](ScriptedLx5& d, FakeLine&) { d.Always(lx5::CMD_SHUTTER_MODE1, {{Lx5Frame(lx5::CMD_SHUTTER_MODE0, {0})}}); },
     [] {
         LX5SetShutterOpen(1);
         return 0;
     },
     0, LX_WRONG_REPLY},
    {"oversized reply", true,
     [](ScriptedLx5& d, FakeLine&) {
         // The length field 0xFFFF announces far more payload than the receive buffer can hold,
         // and no payload bytes follow.
         d.Always(lx5::CMD_SET_COEFFICIENTS, {{Bytes{0x55, 0xAA, lx5::CMD_SET_COEFFICIENTS, 0xFF, 0xFF}}});
     },
     [] { return LX5SetWeaveLenthCoeff(const_cast<double*>(kCalibration), 4); }, 0, LX_OVERSIZED},
    {"host read reports errors", true,
     [](ScriptedLx5&, FakeLine& line) { line.ForceReadResults(std::deque<std::int64_t>(40000, -1)); },
     [] { return LX5GetData(g_samples, 50); }, 0, LX_LINE_GONE},
    {"shutter mode 2", true, [](ScriptedLx5&, FakeLine&) {},
     [] {
         LX5SetShutterOpen(2);
         return 0;
     },
     0, LX_BAD_ARGUMENT},
    {"working device", true, [](ScriptedLx5&, FakeLine&) {}, [] { return LX5GetData(g_samples, 0); }, 16, LX_OK},
};

class LastErrorTest : public Lx5Test, public ::testing::WithParamInterface<Case> {};

TEST_P(LastErrorTest, ReasonOfTheLastCall) {
    const Case& c = GetParam();
    Register();
    if (c.initFirst) {
        device.Standard("LX5-1", 16, kCalibration);
        ASSERT_EQ(LX5SensorInit(), 1);
        ASSERT_EQ(LX5GetLastError(nullptr), LX_OK);
    }
    // Applied after init, so only the call under test meets the faulty answers.
    c.turnBad(device, line);
    EXPECT_EQ(c.call(), c.result);
    // The status text is printed only when the assertion fails.
    EXPECT_EQ(LX5GetLastError(nullptr), c.status) << lx::StatusText(LX5GetLastError(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Lx5, LastErrorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

TEST_F(Lx5Test, NothingRegisteredIsLineGoneAndSuccessClearsIt) {
    // Register has not run yet, so the link has no line to write to.
    EXPECT_EQ(LX5SensorInit(), 0);
    EXPECT_EQ(LX5GetLastError(nullptr), LX_LINE_GONE);
    Register();
    device.Standard("LX5-1", 16, kCalibration);
    EXPECT_EQ(LX5SensorInit(), 1);
    EXPECT_EQ(LX5GetLastError(nullptr), LX_OK);
}

}  // namespace
