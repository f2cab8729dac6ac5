// A handle's call stopped from outside, on the real clock: a cancel from a
// second thread ends the running call at its next poll, and a host function
// that reports its line gone ends it at once. Every export that waits for
// the device, on both libraries. The measured latencies are printed. The
// emulated line is paced on the real clock, as a port is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/in_process_line.h"
#include "lx9lib.h"
#include "tamsel_lx5lib.h"

namespace {

using lxsim::InProcessLine;
using Mode = InProcessLine::Mode;
using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void Discard(void*, const char*, size_t) {}

// One handle of either library over an in-process line, behind one set of
// operations so that the cases below serve both.
class Sensor {
public:
    virtual ~Sensor() = default;
    virtual std::int32_t Init() = 0;
    virtual std::int32_t Cancel() = 0;
    virtual std::int32_t LastError() = 0;
    InProcessLine& line() { return *line_; }

protected:
    std::unique_ptr<InProcessLine> line_;
};

class Lx5 final : public Sensor {
public:
    Lx5() {
        line_ = std::make_unique<InProcessLine>(lxsim::EmulatorConfig{});
        handle = LX5CreateSensor(&InProcessLine::Write, &InProcessLine::Read, line_.get());
        LX5SetDiagnosticSink(handle, &Discard, nullptr);
    }
    ~Lx5() override { LX5DestroySensor(handle); }
    std::int32_t Init() override { return LX5SensorInitEx(handle); }
    std::int32_t Cancel() override { return LX5CancelEx(handle); }
    std::int32_t LastError() override { return LX5GetLastError(handle); }
    LX5Sensor* handle;
};

class Lx9 final : public Sensor {
public:
    Lx9() {
        lxsim::EmulatorConfig config;
        config.protocol = lxsim::Protocol::Lx9;
        line_ = std::make_unique<InProcessLine>(config);
        handle = LX9CreateSensor(&InProcessLine::Write, &InProcessLine::Read, line_.get());
        LX9SetDiagnosticSink(handle, &Discard, nullptr);
    }
    ~Lx9() override { LX9DestroySensor(handle); }
    std::int32_t Init() override { return LX9SensorInitEx(handle); }
    std::int32_t Cancel() override { return LX9CancelEx(handle); }
    std::int32_t LastError() override { return LX9GetLastError(handle); }
    LX9Sensor* handle;
};

std::uint16_t g_samples[2048];

struct Case {
    const char* name;
    std::function<std::unique_ptr<Sensor>()> make;
    bool initFirst;
    Mode during;  // how the line behaves while the call runs, unless it vanishes
    std::function<std::int32_t(Sensor&)> call;
};

Lx5& AsLx5(Sensor& s) { return static_cast<Lx5&>(s); }
Lx9& AsLx9(Sensor& s) { return static_cast<Lx9&>(s); }
const double kCalibration[4] = {0.0, 0.001, 1.0, 350.0};

const Case kCases[] = {
    {"lx5_init", [] { return std::make_unique<Lx5>(); }, false, Mode::Silent, [](Sensor& s) { return s.Init(); }},
    {"lx5_get_data", [] { return std::make_unique<Lx5>(); }, true, Mode::Silent,
     [](Sensor& s) { return LX5GetDataEx(AsLx5(s).handle, g_samples, 200); }},
    {"lx5_search", [] { return std::make_unique<Lx5>(); }, true, Mode::Silent,
     [](Sensor& s) { return LX5OptSnenserEx(AsLx5(s).handle, 80); }},
    {"lx5_calibration_write", [] { return std::make_unique<Lx5>(); }, false, Mode::Silent,
     [](Sensor& s) { return LX5SetWeaveLenthCoeffEx(AsLx5(s).handle, kCalibration, 4); }},
    {"lx5_shutter", [] { return std::make_unique<Lx5>(); }, true, Mode::Silent,
     [](Sensor& s) { return LX5SetShutterOpenEx(AsLx5(s).handle, 1); }},
    {"lx9_init", [] { return std::make_unique<Lx9>(); }, false, Mode::Silent, [](Sensor& s) { return s.Init(); }},
    {"lx9_get_data", [] { return std::make_unique<Lx9>(); }, true, Mode::Silent,
     [](Sensor& s) { return LX9GetDataEx(AsLx9(s).handle, g_samples, 200); }},
    // The device answers; the call is in its exposure wait of 5 s.
    {"lx9_get_data_in_exposure", [] { return std::make_unique<Lx9>(); }, true, Mode::Working,
     [](Sensor& s) { return LX9GetDataEx(AsLx9(s).handle, g_samples, 5000); }},
    {"lx9_search", [] { return std::make_unique<Lx9>(); }, true, Mode::Silent,
     [](Sensor& s) { return LX9OptSnenserEx(AsLx9(s).handle, 80); }},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class StopOnHandle : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        sensor = GetParam().make();
        if (GetParam().initFirst) {
            ASSERT_EQ(sensor->Init(), 1);
        }
    }
    std::unique_ptr<Sensor> sensor;
};

TEST_P(StopOnHandle, CancelFromAnotherThreadEndsTheCallWithin50Ms) {
    const Case& c = GetParam();
    sensor->line().SetMode(c.during);
    std::int32_t result = -1;
    Clock::time_point start, end;
    std::thread worker([&] {
        start = Clock::now();
        result = c.call(*sensor);
        end = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Clock::time_point cancelled = Clock::now();
    EXPECT_EQ(sensor->Cancel(), 1);
    worker.join();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(sensor->LastError(), LX_CANCELLED);
    // 100 ms to the cancel and at most 50 ms after it: 150 ms in all. On a
    // busy machine either thread may start or wake late, so the 50 ms count
    // from the cancel as made (the result says it came while the call ran).
    EXPECT_LT(MsBetween(cancelled, end), 50.0);
    std::printf("[ latency ] %s: cancel to return %.2f ms\n", c.name, MsBetween(cancelled, end));
}

TEST_P(StopOnHandle, VanishedLineEndsTheCallAtOnce) {
    const Case& c = GetParam();
    sensor->line().SetMode(Mode::Gone);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(c.call(*sensor), 0);
    const Clock::time_point end = Clock::now();
    EXPECT_EQ(sensor->LastError(), LX_LINE_GONE);
    EXPECT_LT(MsBetween(start, end), 50.0);
    std::printf("[ latency ] %s: line gone to return %.2f ms\n", c.name, MsBetween(start, end));
}

INSTANTIATE_TEST_SUITE_P(Handles, StopOnHandle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The adapter pulled out while the call waits for a reply: its next read
// fails and ends it. (A call in its exposure wait reads nothing until the
// exposure is over, as on a port.)
class PullOnHandle : public StopOnHandle {};

TEST_P(PullOnHandle, LineVanishingFromAnotherThreadEndsTheCallWithin50Ms) {
    const Case& c = GetParam();
    sensor->line().SetMode(Mode::Silent);
    std::int32_t result = -1;
    Clock::time_point end;
    std::thread worker([&] {
        result = c.call(*sensor);
        end = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Clock::time_point pulled = Clock::now();
    sensor->line().SetMode(Mode::Gone);
    worker.join();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(sensor->LastError(), LX_LINE_GONE);
    EXPECT_LT(MsBetween(pulled, end), 50.0);
    std::printf("[ latency ] %s: line pulled to return %.2f ms\n", c.name, MsBetween(pulled, end));
}

// The calls that wait for a reply while the line is pulled.
std::vector<Case> WaitingForAReply() {
    std::vector<Case> cases;
    for (const Case& c : kCases)
        if (c.during == Mode::Silent) cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Handles, PullOnHandle, ::testing::ValuesIn(WaitingForAReply()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(StopOnHandle, CancelWhileNoCallRunsIsForgotten) {
    std::unique_ptr<Sensor> sensors[] = {std::make_unique<Lx5>(), std::make_unique<Lx9>()};
    for (auto& sensor : sensors) {
        EXPECT_EQ(sensor->Cancel(), 1);
        EXPECT_EQ(sensor->Init(), 1);
        EXPECT_EQ(sensor->LastError(), LX_OK);
    }
}

}  // namespace
