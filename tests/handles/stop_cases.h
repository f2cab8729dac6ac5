// The calls of both libraries that wait for the device, each on a handle of
// its own over an in-process line paced on the real clock, as a port is.
// The line's host functions are counted, so that what a call did after it
// was stopped can be told without a clock. Shared by the cancel tests and
// the cancel-latency benchmark.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "emulator/in_process_line.h"
#include "lx9lib.h"
#include "tamsel_lx5lib.h"

namespace stopcases {

using lxsim::InProcessLine;
using Mode = InProcessLine::Mode;

inline void Discard(void*, const char*, size_t) {}

// The in-process line behind a handle, with a count of the calls the handle
// made to its two host functions.
class CountedLine {
public:
    explicit CountedLine(const lxsim::EmulatorConfig& config) : line_(config) {}

    static std::int64_t Write(void* user, const std::uint8_t* data, std::uint64_t length) {
        auto* self = static_cast<CountedLine*>(user);
        self->calls_.fetch_add(1);
        return InProcessLine::Write(&self->line_, data, length);
    }
    static std::int64_t Read(void* user, std::uint8_t* buffer, std::uint64_t capacity) {
        auto* self = static_cast<CountedLine*>(user);
        self->calls_.fetch_add(1);
        return InProcessLine::Read(&self->line_, buffer, capacity);
    }

    void SetMode(Mode mode) { line_.SetMode(mode); }
    // Reads and writes begun so far.
    std::uint64_t HostCalls() const { return calls_.load(); }

private:
    InProcessLine line_;
    std::atomic<std::uint64_t> calls_{0};
};

// One handle of either library over a counted line, behind one set of
// operations so that the cases below serve both.
class Sensor {
public:
    virtual ~Sensor() = default;
    virtual std::int32_t Init() = 0;
    virtual std::int32_t Cancel() = 0;
    virtual std::int32_t LastError() = 0;
    CountedLine& line() { return *line_; }

protected:
    std::unique_ptr<CountedLine> line_;
};

class Lx5 final : public Sensor {
public:
    Lx5() {
        line_ = std::make_unique<CountedLine>(lxsim::EmulatorConfig{});
        handle = LX5CreateSensor(&CountedLine::Write, &CountedLine::Read, line_.get());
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
        line_ = std::make_unique<CountedLine>(config);
        handle = LX9CreateSensor(&CountedLine::Write, &CountedLine::Read, line_.get());
        LX9SetDiagnosticSink(handle, &Discard, nullptr);
    }
    ~Lx9() override { LX9DestroySensor(handle); }
    std::int32_t Init() override { return LX9SensorInitEx(handle); }
    std::int32_t Cancel() override { return LX9CancelEx(handle); }
    std::int32_t LastError() override { return LX9GetLastError(handle); }
    LX9Sensor* handle;
};

inline std::uint16_t g_samples[2048];

struct Case {
    const char* name;
    std::function<std::unique_ptr<Sensor>()> make;
    bool initFirst;
    Mode during;  // how the line behaves while the call runs, unless it vanishes
    std::function<std::int32_t(Sensor&)> call;
};

inline Lx5& AsLx5(Sensor& s) { return static_cast<Lx5&>(s); }
inline Lx9& AsLx9(Sensor& s) { return static_cast<Lx9&>(s); }
inline const double kCalibration[4] = {0.0, 0.001, 1.0, 350.0};

inline const Case kCases[] = {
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

// The calls that wait for a reply, where pulling the line out can end them.
// (A call in its exposure wait reads nothing until the exposure is over, as
// on a port.)
inline std::vector<Case> WaitingForAReply() {
    std::vector<Case> cases;
    for (const Case& c : kCases)
        if (c.during == Mode::Silent) cases.push_back(c);
    return cases;
}

}  // namespace stopcases
