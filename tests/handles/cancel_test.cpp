// A handle's call stopped from outside, on the real clock: a cancel from a
// second thread ends the running call at its next poll, and a host function
// that reports its line gone ends it at once. Every export that waits for
// the device, on both libraries. What the call did after the stop is told
// by the count of its host calls, not by the clock; how long it took is
// measured by bench/cancel_bench.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <memory>
#include <string>
#include <thread>

#include "stop_cases.h"

namespace stopcases {
// How GoogleTest names a case in its messages.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
}  // namespace stopcases

namespace {

using stopcases::Case;
using stopcases::Mode;
using stopcases::Sensor;
using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Far above the 50 ms the libraries promise, far below the waits a call
// makes when nothing stops it (5 s of exposure, 10 s and more of attempts).
constexpr double HANG_MS = 2000.0;

class StopOnHandle : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        sensor = GetParam().make();
        if (GetParam().initFirst) {
            ASSERT_EQ(sensor->Init(), 1);
        }
    }

    // Runs the case's call on a thread of its own and returns once the call
    // is under way (its first host call made) and 100 ms into its waits. A
    // stop that came before the call began would be forgotten by it.
    void StartCall() {
        const std::uint64_t before = sensor->line().HostCalls();
        worker = std::thread([this] {
            result = GetParam().call(*sensor);
            end = Clock::now();
        });
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (sensor->line().HostCalls() == before && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(sensor->line().HostCalls(), before) << "the call did not begin";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::unique_ptr<Sensor> sensor;
    std::thread worker;
    std::int32_t result = -1;
    Clock::time_point end;
};

TEST_P(StopOnHandle, CancelFromAnotherThreadEndsTheCallAtItsNextPoll) {
    sensor->line().SetMode(GetParam().during);
    StartCall();
    const std::uint64_t before = sensor->line().HostCalls();
    const Clock::time_point cancelled = Clock::now();
    EXPECT_EQ(sensor->Cancel(), 1);
    worker.join();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(sensor->LastError(), LX_CANCELLED);
    // The read under way when the cancel came is the last host call: every
    // wait for a reply polls the flag at each read.
    EXPECT_LE(sensor->line().HostCalls() - before, 1u);
    // Wall clock: a wait that polls no host function (the exposure's) shows only in time; a bound for a hang.
    EXPECT_LT(MsBetween(cancelled, end), HANG_MS);
}

TEST_P(StopOnHandle, VanishedLineEndsTheCallAtOnce) {
    sensor->line().SetMode(Mode::Gone);
    const std::uint64_t before = sensor->line().HostCalls();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(GetParam().call(*sensor), 0);
    const Clock::time_point end = Clock::now();
    EXPECT_EQ(sensor->LastError(), LX_LINE_GONE);
    // The first host call fails, and no other follows it.
    EXPECT_EQ(sensor->line().HostCalls() - before, 1u);
    // Wall clock: a pause or a wait that followed the failure shows only in time; a bound for a hang.
    EXPECT_LT(MsBetween(start, end), HANG_MS);
}

INSTANTIATE_TEST_SUITE_P(Handles, StopOnHandle, ::testing::ValuesIn(stopcases::kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The adapter pulled out while the call waits for a reply: its next read
// fails and ends it.
class PullOnHandle : public StopOnHandle {};

TEST_P(PullOnHandle, LineVanishingFromAnotherThreadEndsTheCallAtItsNextRead) {
    sensor->line().SetMode(Mode::Silent);
    StartCall();
    const std::uint64_t before = sensor->line().HostCalls();
    const Clock::time_point pulled = Clock::now();
    sensor->line().SetMode(Mode::Gone);
    worker.join();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(sensor->LastError(), LX_LINE_GONE);
    // The read under way, or the next one, fails; nothing follows it.
    EXPECT_LE(sensor->line().HostCalls() - before, 1u);
    // Wall clock: a pause that followed the failed read shows only in time; a bound for a hang.
    EXPECT_LT(MsBetween(pulled, end), HANG_MS);
}

INSTANTIATE_TEST_SUITE_P(Handles, PullOnHandle, ::testing::ValuesIn(stopcases::WaitingForAReply()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(StopOnHandle, CancelWhileNoCallRunsIsForgotten) {
    std::unique_ptr<Sensor> sensors[] = {std::make_unique<stopcases::Lx5>(), std::make_unique<stopcases::Lx9>()};
    for (auto& sensor : sensors) {
        EXPECT_EQ(sensor->Cancel(), 1);
        EXPECT_EQ(sensor->Init(), 1);
        EXPECT_EQ(sensor->LastError(), LX_OK);
    }
}

}  // namespace
