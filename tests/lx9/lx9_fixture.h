// A scripted LX9 device (Modbus RTU slave 1) on a fake line, and a fixture
// that points the library's default context at it, on a virtual clock, with
// its console captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console_capture.h"
#include "lx9/context.h"
#include "fake_line.h"
#include "scripted_device.h"
#include "virtual_clock.h"

namespace lx9test {

using lxtest::Bytes;

// `frame` with its CRC-16/MODBUS appended, low byte first.
Bytes WithCrc(Bytes frame);
// Address, function, byte count, data, checksum.
Bytes StandardReply(const Bytes& data, std::uint8_t address = 0x01, std::uint8_t function = 0x03);
// Address, function 3, 16-bit length, data, checksum.
Bytes BlockReply(const Bytes& data, std::uint8_t address = 0x01);
// Address, function | 0x80, exception code, checksum.
Bytes ExceptionReply(std::uint8_t function, std::uint8_t code, std::uint8_t address = 0x01);
// Samples high byte first, as the device sends them.
Bytes SpectrumData(const std::vector<std::uint16_t>& samples);
// Four floats as the device holds them: low-order register first, each
// register high byte first.
Bytes CoefficientData(const float (&a)[4]);

using lxtest::Answer;
using lxtest::Piece;

class ScriptedLx9 {
public:
    explicit ScriptedLx9(lxtest::FakeLine& line);

    // Answers for the next requests to `reg`, in order; once they are used
    // up, the standing answer serves every further request.
    void Script(std::uint16_t reg, std::vector<Answer> answers);
    void Always(std::uint16_t reg, Answer answer);

    // A working device: serial and name texts, calibration, echoes, and a
    // spectrum from `SpectrumFrom` (all samples 1000 until set), sent once
    // the exposure has passed.
    void Standard(const std::string& serial, const std::string& name, const float (&a)[4]);
    void SpectrumFrom(std::function<std::vector<std::uint16_t>(std::int32_t exposure)> spectrum);

    // The exposure register as last written.
    std::int32_t Exposure() const { return exposure_; }
    // Registers addressed by the requests received, in order.
    const std::vector<std::uint16_t>& Registers() const { return registers_; }

private:
    void OnRequest(const Bytes& request);
    lxtest::FakeLine& line_;
    lxtest::Script<std::uint16_t> script_;
    std::function<std::vector<std::uint16_t>(std::int32_t)> spectrum_;
    std::vector<std::uint16_t> registers_;
    std::int32_t exposure_ = 0;
};

// The default context on a virtual clock and a fake line, console captured.
class Lx9Test : public ::testing::Test {
protected:
    Lx9Test();
    ~Lx9Test() override;

    void Register();  // registers the fake line's functions
    // Registers them as a handle's pair would be: a negative result ends the call.
    void RegisterAsHandle() { ctx.link.RegisterEx(&lxtest::FakeLine::WriteEx, &lxtest::FakeLine::ReadEx, nullptr); }
    // Registers, queries a standard device and forgets its traffic and output.
    void InitStandard();
    // Writes on the line, as hex text, one entry per write.
    std::vector<std::string> WritesHex() const;

    lx9::Context& ctx;
    lxtest::VirtualClock clock;
    lxtest::FakeLine line{clock};
    ScriptedLx9 device{line};
    lxtest::ConsoleCapture console;
};

// The calibration of the standard device: a0 = 352 arrives as 00 00 43 B0.
extern const float kCalibration[4];

}  // namespace lx9test
