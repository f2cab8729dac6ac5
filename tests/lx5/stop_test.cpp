// Calls that end early: the host's line gone (a handle's read or write
// function returned a negative result) or a cancel request. Each call ends at
// its next poll with its failure result, sends nothing more, prints no retry
// lines, and says why in the last error. The module-wide pair keeps counting
// a negative read as 0 bytes.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "lx5_fixture.h"
#include "stop_injection.h"
#include "tamsel_lx5lib.h"

namespace {

using namespace lxtest;

const double kCalibration[4] = {352.0, 0.001, 1.0, 350.0};
std::uint16_t g_samples[2048];

Bytes CoefficientPayload() {
    Bytes payload;
    for (double v : kCalibration) {
        const Bytes b = BigEndianDouble(v);
        payload.insert(payload.end(), b.begin(), b.end());
    }
    return payload;
}

using lxtest::Stop;

struct Call {
    const char* name;
    bool initFirst;
    std::function<std::int32_t()> run;
    Bytes firstRequest;  // the one frame the call sends before it stops
};

const Call kCalls[] = {
    {"init", false, [] { return LX5SensorInit(); }, Lx5Frame(lx5::CMD_GET_IDENTITY, {0x00})},
    {"get_data", true, [] { return LX5GetData(g_samples, 200); }, Lx5Frame(lx5::CMD_SET_EXPOSURE, BigEndian32(200))},
    {"search", true, [] { return LX5OptSnenser(80); },
     Lx5Frame(lx5::CMD_SET_EXPOSURE, BigEndian32(lx5::EXPOSURE_START))},
    {"calibration_write", false, [] { return LX5SetWeaveLenthCoeff(const_cast<double*>(kCalibration), 4); },
     Lx5Frame(lx5::CMD_SET_COEFFICIENTS, CoefficientPayload())},
    {"shutter", true,
     [] {
         LX5SetShutterOpen(1);
         return 0;
     },
     Lx5Frame(lx5::CMD_SHUTTER_MODE1, {0x01})},
};

struct StopCase {
    Call call;
    Stop stop;
};

std::vector<StopCase> AllCases() {
    std::vector<StopCase> cases;
    for (const Call& call : kCalls)
        for (Stop stop : lxtest::kEveryStop) cases.push_back({call, stop});
    return cases;
}

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.call.name; }

std::string CaseName(const ::testing::TestParamInfo<StopCase>& info) {
    return std::string(info.param.call.name) + "_" + lxtest::StopName(info.param.stop);
}

class StopTest : public Lx5Test, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, CallEndsAtOnceAndSendsNothingMore) {
    const StopCase& c = GetParam();
    RegisterAsHandle();
    if (c.call.initFirst) {
        device.Standard("LX5-1", 16, kCalibration);
        ASSERT_EQ(LX5SensorInit(), 1);
    }
    // From here on the device is silent and the line breaks in its own way.
    line.SetResponder({});
    line.ClearWrites();
    console.Take();
    const std::uint64_t start = clock.Now();
    std::uint64_t bound = 2;  // one poll: the link's 1 ms pause and one read
    lxtest::ArmStop(c.stop, line, clock, [this] { ctx.link.Cancel(); });
    if (c.stop == Stop::CancelAfter100Ms) bound = 100 + 2;

    EXPECT_EQ(c.call.run(), 0);
    EXPECT_EQ(LX5GetLastError(nullptr), c.stop == Stop::CancelAfter100Ms ? LX_CANCELLED : LX_LINE_GONE);
    EXPECT_LE(clock.Now() - start, bound);
    EXPECT_EQ(WritesHex(), (std::vector<std::string>{Hex(c.call.firstRequest)}));
    EXPECT_EQ(console.Text().find("again"), std::string::npos) << console.Text();
    EXPECT_EQ(console.Text().find("ERROR"), std::string::npos) << console.Text();
}

INSTANTIATE_TEST_SUITE_P(Lx5, StopTest, ::testing::ValuesIn(AllCases()), CaseName);

TEST_F(Lx5Test, CancelBeforeACallDoesNotAffectIt) {
    RegisterAsHandle();
    device.Standard("LX5-1", 16, kCalibration);
    ctx.link.Cancel();
    EXPECT_EQ(LX5SensorInit(), 1);
    ctx.link.Cancel();
    EXPECT_EQ(LX5GetData(g_samples, 200), 16);
    EXPECT_EQ(LX5GetLastError(nullptr), LX_OK);
}

TEST_F(Lx5Test, StoppedCallLeavesTheNextCallAlone) {
    RegisterAsHandle();
    device.Standard("LX5-1", 16, kCalibration);
    ASSERT_EQ(LX5SensorInit(), 1);
    line.ForceReadResults({-1});
    EXPECT_EQ(LX5GetData(g_samples, 200), 0);
    EXPECT_EQ(LX5GetLastError(nullptr), LX_LINE_GONE);
    // The line is back: the next call runs in full (and resends the
    // exposure, which was never confirmed).
    line.ClearWrites();
    EXPECT_EQ(LX5GetData(g_samples, 200), 16);
    EXPECT_EQ(LX5GetLastError(nullptr), LX_OK);
    EXPECT_EQ(WritesHex(), (std::vector<std::string>{Hex(Lx5Frame(lx5::CMD_SET_EXPOSURE, BigEndian32(200))),
                                                     Hex(Lx5Frame(lx5::CMD_GET_SPECTRUM, {0x00}))}));
}

TEST_F(Lx5Test, ModuleWidePairCountsNegativeResultsAsNothing) {
    Register();
    device.Standard("LX5-1", 16, kCalibration);
    ASSERT_EQ(LX5SensorInit(), 1);
    line.SetResponder({});
    line.ClearWrites();
    console.Take();
    line.ForceReadResults(std::deque<std::int64_t>(100000, -1));
    line.FailWrites();
    const std::uint64_t start = clock.Now();
    LX5SetShutterOpen(1);
    EXPECT_EQ(LX5GetLastError(nullptr), LX_LINE_GONE);
    // All ten attempts of 1 s, with the frame sent again after every second one.
    EXPECT_GE(clock.Now() - start, 10000u);
    EXPECT_EQ(WritesHex(), std::vector<std::string>(6, Hex(Lx5Frame(lx5::CMD_SHUTTER_MODE1, {0x01}))));
    EXPECT_NE(console.Text().find("ERROR date not enough,retunr !!\n"), std::string::npos);
}

}  // namespace
