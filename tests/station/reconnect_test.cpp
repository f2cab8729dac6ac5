// Waiting for a port to come back: when each try starts, what ends the
// wait, on a virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "station/reconnect.h"

namespace {

using lxstation::AwaitReturn;
using lxstation::ReconnectPolicy;
using lxstation::ReturnAttempt;
using lxstation::ReturnOutcome;
using lxstation::ReturnResult;
using lxstation::SensorIdentity;
using std::chrono::milliseconds;

// Time moves only through Advance and SleepUntil, so every start time the tests expect is exact
// and does not depend on the machine's speed.
class VirtualClock final : public lxstation::WaitClock {
public:
    TimePoint Now() override { return now_; }
    void SleepUntil(TimePoint until) override {
        // A sleep to a moment already past leaves the clock alone. A try that runs past its 200 ms
        // slot is therefore followed at once: with 450 ms tries and a 1000 ms timeout, tries start
        // at 0, 450 and 900, and the next would start at 1350, past the timeout.
        if (until > now_) now_ = until;
    }
    void Advance(milliseconds by) { now_ += by; }
    // Counts from the default TimePoint, where now_ starts, so it reads as milliseconds since the
    // test began.
    milliseconds Elapsed() const { return std::chrono::duration_cast<milliseconds>(now_ - TimePoint{}); }

private:
    TimePoint now_{};
};

const SensorIdentity kSensor{"LX5", "00012345", 512};

// A port that answers from try `answerAt` (counted from 1) on with `who`,
// each try taking `tryTakes`; records when each try began.
struct ScriptedPort {
    ScriptedPort(VirtualClock& c, int at, SensorIdentity w, milliseconds takes = milliseconds(0))
        : clock(c), answerAt(at), who(std::move(w)), tryTakes(takes) {}
    VirtualClock& clock;
    int answerAt;
    SensorIdentity who;
    milliseconds tryTakes;
    std::vector<milliseconds> starts;

    // Notes the start before advancing the clock by tryTakes, so starts holds when each try began
    // and not when it ended.
    ReturnAttempt operator()() {
        starts.push_back(clock.Elapsed());
        clock.Advance(tryTakes);
        ReturnAttempt attempt;
        // With answerAt 4, calls 1 to 3 return a default-constructed attempt and call 4 onward
        // returns {true, who}.
        if (static_cast<int>(starts.size()) >= answerAt) attempt = {true, who};
        return attempt;
    }
};

// Sets the interval between tries at 200 ms and leaves only the timeout and the interruption check
// to each test.
ReturnResult Await(
    ScriptedPort& port, VirtualClock& clock, milliseconds timeout,
    const std::function<bool()>& interrupted = [] { return false; }) {
    // The port is called by reference, so the test can read port.starts after the wait.
    return AwaitReturn([&] { return port(); }, kSensor, ReconnectPolicy{milliseconds(200), timeout}, clock,
                       interrupted);
}

TEST(Reconnect, TriesEvery200MsUntilTheSameSensorAnswers) {
    VirtualClock clock;
    ScriptedPort port{clock, 4, kSensor};
    const ReturnResult result = Await(port, clock, milliseconds(60000));
    EXPECT_EQ(result.outcome, ReturnOutcome::Back);
    EXPECT_EQ(result.attempts, 4);
    EXPECT_EQ(port.starts,
              (std::vector<milliseconds>{milliseconds(0), milliseconds(200), milliseconds(400), milliseconds(600)}));
}

TEST(Reconnect, GivesUpWhenNoTryIsLeftBeforeTheTimeout) {
    struct Case {
        milliseconds timeout;
        milliseconds tryTakes;
        int attempts;
        milliseconds lastStart;
    };
    // Zero-length tries on a 60000 ms timeout start at 0, 200, …, 60000: 301 tries. 50 ms tries on
    // a 1000 ms timeout keep the grid 0 to 1000: 6 tries.
    const Case cases[] = {
        {milliseconds(60000), milliseconds(0), 301, milliseconds(60000)},  // a try at the timeout itself
        {milliseconds(1000), milliseconds(50), 6, milliseconds(1000)},     // quick tries keep the grid
        {milliseconds(1000), milliseconds(450), 3, milliseconds(900)},     // slow tries follow at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tryTakes.count());
        VirtualClock clock;
        // An answerAt of a million is never reached within these timeouts, so each case ends by
        // timing out.
        ScriptedPort port{clock, 1000000, kSensor, c.tryTakes};
        const ReturnResult result = Await(port, clock, c.timeout);
        EXPECT_EQ(result.outcome, ReturnOutcome::TimedOut);
        EXPECT_EQ(result.attempts, c.attempts);
        EXPECT_EQ(port.starts.back(), c.lastStart);
        EXPECT_LE(clock.Elapsed(), c.timeout + c.tryTakes) << "never past the timeout and one try";
    }
}

TEST(Reconnect, AnotherSensorOnThePortEndsTheWait) {
    struct Case {
        SensorIdentity who;
    };
    // Each identity differs from kSensor in one field only: serial number, name or pixels.
    const Case cases[] = {{{"LX5", "99999999", 512}}, {{"LX5X", "00012345", 512}}, {{"LX5", "00012345", 2048}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who.name + " " + c.who.serialNumber);
        VirtualClock clock;
        ScriptedPort port{clock, 2, c.who};
        const ReturnResult result = Await(port, clock, milliseconds(60000));
        EXPECT_EQ(result.outcome, ReturnOutcome::OtherSensor);
        EXPECT_EQ(result.found, c.who);
        EXPECT_EQ(result.attempts, 2);
    }
}

TEST(Reconnect, AnInterruptionEndsTheWaitWithinItsLook) {
    VirtualClock clock;
    ScriptedPort port{clock, 1000000, kSensor};
    // Interrupted 130 ms after a try: seen before the next one, 20 ms at most later.
    const ReturnResult result =
        Await(port, clock, milliseconds(60000), [&] { return clock.Elapsed() >= milliseconds(530); });
    EXPECT_EQ(result.outcome, ReturnOutcome::Interrupted);
    EXPECT_EQ(result.attempts, 3);
    EXPECT_LE(clock.Elapsed(), milliseconds(550));

    VirtualClock before;
    ScriptedPort never{before, 1, kSensor};
    // The check is already true before the first try, so the wait ends with no call to the port.
    EXPECT_EQ(Await(never, before, milliseconds(60000), [] { return true; }).outcome, ReturnOutcome::Interrupted);
    EXPECT_TRUE(never.starts.empty()) << "no try once interrupted";
}

}  // namespace
