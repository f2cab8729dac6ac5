// Calls that end early: the host's line gone (a handle's read or write
// function returned a negative result) or a cancel request, also in the
// middle of the exposure wait. Each call ends at its next poll with its
// failure result, sends nothing more and says why in the last error. The
// module-wide pair keeps counting a negative read as 0 bytes.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "lx9/sensor.h"
#include "lx9_fixture.h"
#include "stop_injection.h"
#include "lx9lib.h"

namespace {

using lx9test::Lx9Test;
using lx9test::WithCrc;
using lxtest::Bytes;
using lxtest::Hex;

std::uint16_t g_samples[2048];

std::string ExposureWrite(int exposure) {
    return Hex(WithCrc({0x01, 0x06, 0x00, 0x06, static_cast<std::uint8_t>(exposure >> 8),
                        static_cast<std::uint8_t>(exposure & 0xFF)}));
}
const std::string kSerialQuery = "01 03 00 40 00 00 44 1e";
const std::string kSpectrumRequest = "01 03 01 00 10 00 49 f6";

using lxtest::Stop;

struct StopCase {
    const char* name;
    Stop stop;
    bool initFirst;
    bool deviceAnswers;  // false: the device falls silent before the call
    std::function<std::int32_t()> run;
    std::vector<std::string> writes;  // what the call sends before it stops
};

std::vector<StopCase> AllCases() {
    struct Call {
        const char* name;
        bool initFirst;
        std::function<std::int32_t()> run;
        std::string firstRequest;
    };
    const Call calls[] = {
        {"init", false, [] { return LX9SensorInit(); }, kSerialQuery},
        {"get_data", true, [] { return LX9GetData(g_samples, 200); }, ExposureWrite(200)},
        {"search", true, [] { return LX9OptSnenser(80); }, ExposureWrite(lx9::LX9_EXPOSURE_START)},
    };
    std::vector<StopCase> cases;
    for (const Call& call : calls) {
        // A failing read: on the first exchange it is the read that drops stale
        // input before the request, and nothing goes out; right after a good
        // exchange the request goes out at once and the reply's read fails.
        cases.push_back({call.name, Stop::ReadFails, call.initFirst, false, call.run,
                         call.initFirst ? std::vector<std::string>{call.firstRequest} : std::vector<std::string>{}});
        cases.push_back({call.name, Stop::WriteFails, call.initFirst, false, call.run, {call.firstRequest}});
        cases.push_back({call.name, Stop::CancelAfter100Ms, call.initFirst, false, call.run, {call.firstRequest}});
    }
    // The device answers; the cancel comes during the exposure of 5 s.
    cases.push_back({"get_data_in_exposure",
                     Stop::CancelAfter100Ms,
                     true,
                     true,
                     [] { return LX9GetData(g_samples, 5000); },
                     {ExposureWrite(5000), kSpectrumRequest}});
    return cases;
}

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

std::string CaseName(const ::testing::TestParamInfo<StopCase>& info) {
    return std::string(info.param.name) + "_" + lxtest::StopName(info.param.stop);
}

class StopTest : public lx9test::Lx9Test, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, CallEndsAtOnceAndSendsNothingMore) {
    const StopCase& c = GetParam();
    RegisterAsHandle();
    device.Standard("1234", "LX9A", lx9test::kCalibration);
    if (c.initFirst) {
        ASSERT_EQ(LX9SensorInit(), 1);
    }
    if (!c.deviceAnswers) line.SetResponder({});
    line.ClearWrites();
    const std::uint64_t start = clock.Now();
    std::uint64_t bound = 1;  // one poll: one read
    lxtest::ArmStop(c.stop, line, clock, [this] { ctx.link.Cancel(); });
    if (c.stop == Stop::CancelAfter100Ms) bound = 100 + lx::LinkBase::PAUSE_SLICE_MS;

    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(LX9GetLastError(nullptr), c.stop == Stop::CancelAfter100Ms ? LX_CANCELLED : LX_LINE_GONE);
    EXPECT_LE(clock.Now() - start, bound);
    EXPECT_EQ(WritesHex(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(Lx9, StopTest, ::testing::ValuesIn(AllCases()), CaseName);

TEST_F(Lx9Test, CancelBeforeACallDoesNotAffectIt) {
    RegisterAsHandle();
    device.Standard("1234", "LX9A", lx9test::kCalibration);
    ctx.link.Cancel();
    EXPECT_EQ(LX9SensorInit(), 1);
    ctx.link.Cancel();
    EXPECT_EQ(LX9GetData(g_samples, 200), 2048);
    EXPECT_EQ(LX9GetLastError(nullptr), LX_OK);
}

TEST_F(Lx9Test, ModuleWidePairCountsNegativeResultsAsNothing) {
    InitStandard();
    line.SetResponder({});
    line.ForceReadResults(std::deque<std::int64_t>(100000, -1));
    line.FailWrites();
    const std::uint64_t start = clock.Now();
    EXPECT_EQ(LX9GetData(g_samples, 200), 0);
    EXPECT_EQ(LX9GetLastError(nullptr), LX_LINE_GONE);
    // The exchange ran out its idle time-out.
    EXPECT_GT(clock.Now() - start, lx9::REPLY_IDLE_TIMEOUT_MS);
    EXPECT_EQ(WritesHex(), std::vector<std::string>{ExposureWrite(200)});
}

}  // namespace
