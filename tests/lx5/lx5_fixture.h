// A scripted LX5 device on a fake line, and a fixture that points the
// library's default context at it, on a virtual clock, with its console
// captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.h"
#include "lx5/context.h"
#include "fake_line.h"
#include "lx5/frame.h"
#include "scripted_device.h"
#include "virtual_clock.h"

namespace lxtest {

// A frame with the right checksum, or with the two checksum bytes given.
Bytes Lx5Frame(std::uint8_t command, const Bytes& payload);
Bytes Lx5FrameWithChecksum(std::uint8_t command, const Bytes& payload, std::uint8_t hi, std::uint8_t lo);
Bytes BigEndian32(std::int32_t value);
Bytes BigEndianDouble(double value);
// The "Data from sensor: " line for these bytes (first 50 at most).
std::string DumpLine(const Bytes& frame);

class ScriptedLx5 {
public:
    explicit ScriptedLx5(FakeLine& line);

    // Answers for the next requests of `command`, in order; once they are
    // used up, the standing answer (if any) serves every further request.
    void Script(std::uint8_t command, std::vector<Answer> answers);
    void Always(std::uint8_t command, Answer answer);
    // A computed answer for every request of `command`.
    void Compute(std::uint8_t command, std::function<Answer(const Bytes& request)> fn);

    // A working device: identity, pixel count, coefficients, acks, and a
    // spectrum built by `spectrum(exposure)`.
    void Standard(const std::string& identity, std::int32_t pixels, const double (&a)[4]);
    void SpectrumFrom(std::function<std::vector<std::uint16_t>(std::int32_t exposure)> spectrum);

    std::int32_t Exposure() const { return exposure_; }
    // Commands of the requests received, in order.
    const std::vector<std::uint8_t>& Commands() const { return commands_; }

private:
    void OnRequest(const Bytes& request);
    FakeLine& line_;
    lxtest::Script<std::uint8_t> script_;
    std::vector<std::uint8_t> commands_;
    std::int32_t exposure_ = 0;
};

Bytes SpectrumPayload(const std::vector<std::uint16_t>& samples);

// The default context on a virtual clock and a fake line, console captured.
class Lx5Test : public ::testing::Test {
protected:
    Lx5Test();
    ~Lx5Test() override;

    void Register();  // registers the fake line's functions
    // Registers them as a handle's pair would be: a negative result ends the call.
    void RegisterAsHandle() { ctx.link.RegisterEx(&FakeLine::WriteEx, &FakeLine::ReadEx, nullptr); }
    // Writes on the line, as hex text, one entry per write.
    std::vector<std::string> WritesHex() const;

    lx5::Context& ctx;
    VirtualClock clock;
    FakeLine line{clock};
    ScriptedLx5 device{line};
    ConsoleCapture console;
};

}  // namespace lxtest
