/*
 * Adapts the serial port to the drivers' host functions and wraps each model's driver handle
 * behind Sensor. SerialLine::Write and Read receive the SerialLine as `user` and return -1 at once
 * when a failure is recorded or shouldStop says so. A port error is recorded through Fail, and
 * after that every later call also returns -1 until Open clears the failure. Lx5 and Lx9 create
 * their handle over these two functions in the constructor, send the driver's diagnostic text to
 * the sink they own, and destroy the handle in the destructor.
 */
#include "lxcapture/device.h"

#include "lx9lib.h"
#include "serial/port_name.h"
#include "tamsel_lx5lib.h"

namespace lxcapture {

SerialLine::OpenResult SerialLine::Open(const std::string& port, int baud, std::string& message) {
    // Clearing failure_ makes Gone false again, so a reopened line serves the drivers once more.
    name_ = port;
    failure_.clear();
    port_.init(port.c_str(), baud, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone, 262144);
    port_.setOperateMode(serial::SynchronousOperate);
    if (port_.open()) return OpenResult::Ok;
    const serial::PortFailure& failure = port_.failure();
    const std::string path = serial::ResolvePortPath(port);
    switch (failure.kind) {
        case serial::PortError::Missing:
            message = "no such port: " + path + " (" + serial::SystemErrorText(failure.systemError) + ")";
            return OpenResult::Missing;
        case serial::PortError::Busy:
            message = path + " is in use by another program";
            return OpenResult::Busy;
        default:
            // The serial layer's messages mostly begin with the path already.
            message = "cannot open " +
                      (failure.message.rfind(path, 0) == 0 ? failure.message : path + ": " + failure.message);
#ifndef _WIN32
            if (failure.kind == serial::PortError::Denied)
                message += " (is your user in the group that owns the port, e.g. dialout?)";
#endif
            return OpenResult::Failed;
    }
}

int64_t SerialLine::Fail(const std::string& what) {
    failure_ = what + ": " + port_.lastError();
    if (onFailure) onFailure(failure_);
    return -1;
}

int64_t SerialLine::Write(void* user, const uint8_t* data, uint64_t length) {
    auto* line = static_cast<SerialLine*>(user);
    if (line->Gone() || (line->shouldStop && line->shouldStop())) return -1;
    if (line->onWrite) line->onWrite(data, length);
    // Whatever arrived before this request cannot be its reply.
    line->port_.flushReadBuffers();
    const int written = line->port_.writeData(data, static_cast<int>(length));
    if (written < 0) return line->Fail("writing to " + line->name_);
    return written;
}

int64_t SerialLine::Read(void* user, uint8_t* buffer, uint64_t capacity) {
    auto* line = static_cast<SerialLine*>(user);
    if (line->Gone() || (line->shouldStop && line->shouldStop())) return -1;
    // readData takes an int, so a capacity above 2^30 is cut to 2^30 instead of being narrowed;
    // the driver then gets at most that many bytes from one call.
    const int cap = capacity > 1u << 30 ? 1 << 30 : static_cast<int>(capacity);
    const int got = line->port_.readData(buffer, cap);
    if (got < 0) return line->Fail("reading from " + line->name_);
    return got;
}

namespace {

using Sink = std::function<void(const char*, std::size_t)>;

void ForwardDiagnostics(void* user, const char* text, size_t length) {
    const Sink& sink = *static_cast<const Sink*>(user);
    if (sink) sink(text, length);
}

class Lx5 final : public Sensor {
public:
    Lx5(SerialLine& line, Sink sink) : sink_(std::move(sink)) {
        handle_ = LX5CreateSensor(&SerialLine::Write, &SerialLine::Read, &line);
        // The driver is given the address of sink_. That address stays valid for the handle's
        // whole life, because the handle is destroyed in the destructor body, before sink_ is
        // destroyed.
        LX5SetDiagnosticSink(handle_, &ForwardDiagnostics, &sink_);
    }
    ~Lx5() override { LX5DestroySensor(handle_); }
    // A null handle_ makes Init fail without any driver call.
    bool Init() override { return handle_ != nullptr && LX5SensorInitEx(handle_) == 1; }
    SensorInfo Info() override { return LX5Get_SensorInfoEx(handle_); }
    int Acquire(std::uint16_t* buffer, int exposure) override { return LX5GetDataEx(handle_, buffer, exposure); }
    int SearchExposure(int percent) override { return LX5OptSnenserEx(handle_, percent); }
    int SearchLimit() const override { return 10000; }
    bool SetShutter(int mode) override { return LX5SetShutterOpenEx(handle_, mode) == 1; }
    void Cancel() override { LX5CancelEx(handle_); }
    bool Coefficients(double a[4]) override { return LX5GetCoefficientsEx(handle_, a) == 1; }
    bool WriteCoefficients(const double a[4]) override { return LX5SetWeaveLenthCoeffEx(handle_, a, 4) == 1; }

private:
    Sink sink_;
    LX5Sensor* handle_ = nullptr;
};

class Lx9 final : public Sensor {
public:
    Lx9(SerialLine& line, Sink sink) : sink_(std::move(sink)) {
        handle_ = LX9CreateSensor(&SerialLine::Write, &SerialLine::Read, &line);
        LX9SetDiagnosticSink(handle_, &ForwardDiagnostics, &sink_);
    }
    ~Lx9() override { LX9DestroySensor(handle_); }
    bool Init() override { return handle_ != nullptr && LX9SensorInitEx(handle_) == 1; }
    SensorInfo Info() override { return Get_SensorInfoEx(handle_); }
    int Acquire(std::uint16_t* buffer, int exposure) override { return LX9GetDataEx(handle_, buffer, exposure); }
    int SearchExposure(int percent) override { return LX9OptSnenserEx(handle_, percent); }
    int SearchLimit() const override { return 20000; }
    void Cancel() override { LX9CancelEx(handle_); }
    // The LX9 coefficients come from its sensor record, widened from float. A record with no bands
    // counts as coefficients not read.
    bool Coefficients(double a[4]) override {
        const SensorInfo info = Get_SensorInfoEx(handle_);
        for (int i = 0; i < 4; ++i) a[i] = info.a[i];
        return info.bandnumber > 0;
    }

private:
    Sink sink_;
    LX9Sensor* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<Sensor> Sensor::Create(Model model, SerialLine& line,
                                       std::function<void(const char*, std::size_t)> sink) {
    // Any model other than Lx9 gets the LX5 driver.
    if (model == Model::Lx9) return std::make_unique<Lx9>(line, std::move(sink));
    return std::make_unique<Lx5>(line, std::move(sink));
}

}  // namespace lxcapture
