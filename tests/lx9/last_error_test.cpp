// Why a call failed, as LX9GetLastError reports it: one case per reason the
// LX9 library can meet, each from a fresh context.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "lx9_fixture.h"
#include "common/status.h"
#include "lx9lib.h"

namespace {

using lx9test::BlockReply;
using lx9test::ExceptionReply;
using lx9test::ScriptedLx9;
using lx9test::StandardReply;
using lxtest::Bytes;
using lxtest::FakeLine;

// One shared spectrum buffer is enough, since the results are checked and the samples never are.
std::uint16_t g_samples[2048];

// Each case sets the device up, optionally initialises, then breaks the device or line and makes
// one call. It gives the result that call must return and the status LX9GetLastError must report
// afterwards.
struct Case {
    const char* what;
    bool initFirst;  // a working device is queried before the device turns bad
    std::function<void(ScriptedLx9&, FakeLine&)> turnBad;
    std::function<std::int32_t()> call;
    std::int32_t result;
    LXStatus status;
};

const Case kCases[] = {
    {"silent device: init", false, [](ScriptedLx9&, FakeLine&) {}, [] { return LX9SensorInit(); }, 0, LX_TIMEOUT},
    {"exception for the serial number: init", false,
     [](ScriptedLx9& d, FakeLine&) {
         d.Standard("1234", "LX9A", lx9test::kCalibration);
         d.Always(lx9::REG_SERIAL, {{ExceptionReply(0x03, 0x02)}});
     },
     [] { return LX9SensorInit(); }, 0, LX_DEVICE_EXCEPTION},
    {"name from another slave: init", false,
     [](ScriptedLx9& d, FakeLine&) {
         d.Standard("1234", "LX9A", lx9test::kCalibration);
         d.Always(lx9::REG_NAME, {{StandardReply(Bytes{'L', 'X', '9', 'A'}, 0x02)}});
     },
     [] { return LX9SensorInit(); }, 0, LX_WRONG_REPLY},
    {"spectrum with a bad checksum", true,
     [](ScriptedLx9& d, FakeLine&) {
         Bytes block = BlockReply(Bytes(8, 0x11));
         block.back() ^= 0xFF;
         // Flipping the last byte turns an otherwise good 8-byte block into a checksum failure.
         d.Always(lx9::REG_SPECTRUM, {{block}});
     },
     [] { return LX9GetData(g_samples, 0); }, 0, LX_CHECKSUM},
    {"block longer than the buffer", true,
     [](ScriptedLx9& d, FakeLine&) { d.Always(lx9::REG_SPECTRUM, {{lxtest::FromHex("01 03 23 0e")}}); },
     [] { return LX9GetData(g_samples, 0); }, 0, LX_OVERSIZED},
    {"exposure beyond the register", true, [](ScriptedLx9&, FakeLine&) {}, [] { return LX9GetData(g_samples, 65536); },
     0, LX_BAD_ARGUMENT},
    {"host read reports errors", true,
     [](ScriptedLx9&, FakeLine& line) { line.ForceReadResults(std::deque<std::int64_t>(5000, -1)); },
     [] { return LX9GetData(g_samples, 20); }, 0, LX_LINE_GONE},
    {"working device", true, [](ScriptedLx9&, FakeLine&) {}, [] { return LX9GetData(g_samples, 0); }, 2048, LX_OK},
};

class LastErrorTest : public lx9test::Lx9Test, public ::testing::WithParamInterface<Case> {};

TEST_P(LastErrorTest, ReasonOfTheLastCall) {
    const Case& c = GetParam();
    // Cases that init first require a clean LX_OK before the device turns bad. The others only
    // register, so LX9SensorInit meets the device exactly as turnBad left it.
    if (c.initFirst) {
        InitStandard();
        ASSERT_EQ(LX9GetLastError(nullptr), LX_OK);
    } else {
        Register();
    }
    c.turnBad(device, line);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(LX9GetLastError(nullptr), c.status) << lx::StatusText(LX9GetLastError(nullptr));
}

// The names use the index because the what strings contain spaces, which gtest does not allow in
// test names.
INSTANTIATE_TEST_SUITE_P(Lx9, LastErrorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

}  // namespace
