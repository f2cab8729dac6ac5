/*
 * Adapts the two driver libraries to Sensor. Each class creates a driver handle that writes and
 * reads through the given Line and forwards the driver's diagnostic text to the caller's sink.
 * Every Sensor call maps to the matching library call, with the library's 1 for success turned
 * into true. Create picks the class by model.
 */
#include "station/sensor.h"

#include "lx5/handle_clock.h"
#include "lx9/handle_clock.h"
#include "lx9lib.h"
#include "tamsel_lx5lib.h"

namespace lxstation {
namespace {

using Sink = std::function<void(const char*, std::size_t)>;

// Receives C diagnostic callbacks. user is the address of a sensor's sink_ member, and an empty
// sink drops the text. The handle is destroyed in the destructor body, before sink_ itself goes.
void ForwardDiagnostics(void* user, const char* text, size_t length) {
    const Sink& sink = *static_cast<const Sink*>(user);
    if (sink) sink(text, length);
}

class Lx5 final : public Sensor {
public:
    // The line's framing is set before the handle exists, so the driver never talks through the
    // line without it. sink_ is handed over by address, which is why it must be a member rather
    // than the parameter.
    Lx5(Line& line, Sink sink) : sink_(std::move(sink)) {
        line.SetFraming(Framing::Lx5);
        handle_ = LX5CreateSensor(&Line::Write, &Line::Read, &line);
        LX5SetDiagnosticSink(handle_, &ForwardDiagnostics, &sink_);
    }
    ~Lx5() override { LX5DestroySensor(handle_); }
    // A null handle, from a failed creation, makes Init false. The other methods pass handle_ on
    // as it is.
    bool Init() override { return handle_ != nullptr && LX5SensorInitEx(handle_) == 1; }
    SensorInfo Info() override { return LX5Get_SensorInfoEx(handle_); }
    int Acquire(std::uint16_t* buffer, int exposure) override { return LX5GetDataEx(handle_, buffer, exposure); }
    int SearchExposure(int percent) override { return LX5OptSnenserEx(handle_, percent); }
    int SearchLimit() const override { return LimitsOf(Model::Lx5).searchLimit; }
    bool SetShutter(int mode) override { return LX5SetShutterOpenEx(handle_, mode) == 1; }
    void Cancel() override { LX5CancelEx(handle_); }
    bool Coefficients(double a[4]) override { return LX5GetCoefficientsEx(handle_, a) == 1; }
    bool WriteCoefficients(const double a[4]) override { return LX5SetWeaveLenthCoeffEx(handle_, a, 4) == 1; }
    std::int32_t LastStatus() override { return LX5GetLastError(handle_); }
    void UseClock(lx::Clock* clock) override { lx5::UseHandleClock(handle_, clock); }

private:
    Sink sink_;
    LX5Sensor* handle_ = nullptr;
};

class Lx9 final : public Sensor {
public:
    Lx9(Line& line, Sink sink) : sink_(std::move(sink)) {
        line.SetFraming(Framing::Lx9);
        handle_ = LX9CreateSensor(&Line::Write, &Line::Read, &line);
        LX9SetDiagnosticSink(handle_, &ForwardDiagnostics, &sink_);
    }
    ~Lx9() override { LX9DestroySensor(handle_); }
    bool Init() override { return handle_ != nullptr && LX9SensorInitEx(handle_) == 1; }
    SensorInfo Info() override { return Get_SensorInfoEx(handle_); }
    int Acquire(std::uint16_t* buffer, int exposure) override { return LX9GetDataEx(handle_, buffer, exposure); }
    int SearchExposure(int percent) override { return LX9OptSnenserEx(handle_, percent); }
    int SearchLimit() const override { return LimitsOf(Model::Lx9).searchLimit; }
    void Cancel() override { LX9CancelEx(handle_); }
    // This library has no separate coefficient query, so the coefficients are copied from the
    // sensor info. A bandnumber of 0 is taken to mean nothing was read.
    bool Coefficients(double a[4]) override {
        const SensorInfo info = Get_SensorInfoEx(handle_);
        for (int i = 0; i < 4; ++i) a[i] = info.a[i];
        return info.bandnumber > 0;
    }
    std::int32_t LastStatus() override { return LX9GetLastError(handle_); }
    void UseClock(lx::Clock* clock) override { lx9::UseHandleClock(handle_, clock); }

private:
    Sink sink_;
    LX9Sensor* handle_ = nullptr;
};

}  // namespace

// Every model other than Lx9 gets the LX5 implementation.
std::unique_ptr<Sensor> Sensor::Create(Model model, Line& line, std::function<void(const char*, std::size_t)> sink) {
    if (model == Model::Lx9) return std::make_unique<Lx9>(line, std::move(sink));
    return std::make_unique<Lx5>(line, std::move(sink));
}

}  // namespace lxstation
