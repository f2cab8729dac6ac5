// The LX9 sensor as seen from its serial line: a Modbus RTU slave (address 1)
// with a handful of holding registers. Requests in, replies out; no I/O and
// no clock of its own, so it can be driven byte by byte in tests.
//
// Registers:
//   0x0020 read 8       four 32-bit float calibration coefficients a0..a3,
//                       each as two registers, low-order word first
//   0x0040 read 0       serial number, 4 bytes of text
//   0x0050 read 0       sensor name, 4 bytes of text
//   0x0006 write        exposure in ms (0..65535)
//   0x0007 write 1      the host has finished its device query
//   0x0100 read 0x1000  the spectrum: a block reply with a two-byte length,
//                       2048 samples high byte first, sent once the
//                       exposure has elapsed
// The two text registers answer a count of 0 with 4 data bytes, as the
// sensor does. Anything else addressed to slave 1 gets a Modbus exception.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "emulator/device.h"
#include "emulator/spectrum.h"

namespace lxsim {

struct Lx9Config {
    // Both texts travel as exactly 4 bytes: cut, or padded with zero bytes.
    std::string name = "LX9A";
    std::string serial = "0042";
    // Pixel i (from 1) lies at a0*i^3 + a1*i^2 + a2*i + a3 nm: about 340 nm
    // at the first pixel and 997 nm at the 2048th. Every value is exact in
    // single precision, so tests can state the wire bytes.
    std::array<float, 4> coefficients{0x1p-33f, -0x1p-18f, 0.328125f, 339.625f};
    std::uint64_t seed = 1;
    bool stamp = false;  // stamp every spectrum (StampSamples)
    // Source, samples in the beam and the light (the lx9 has no shutter
    // command: the light stays as set here).
    Scene scene;
    // The calibration the device reports is the one above made wrong by this
    // (in single precision); the light falls as the one above says.
    CalibrationError storedError;
};

class Lx9Device final : public Device {
public:
    static constexpr std::uint8_t kSlaveAddress = 0x01;
    static constexpr std::uint8_t kReadHoldingRegisters = 0x03;
    static constexpr std::uint8_t kWriteSingleRegister = 0x06;
    static constexpr std::uint8_t kExceptionFlag = 0x80;
    // Exception codes.
    static constexpr std::uint8_t kIllegalFunction = 0x01;
    static constexpr std::uint8_t kIllegalDataAddress = 0x02;
    static constexpr std::uint8_t kIllegalDataValue = 0x03;

    static constexpr std::uint16_t kRegCoefficients = 0x0020;
    static constexpr std::uint16_t kRegSerial = 0x0040;
    static constexpr std::uint16_t kRegName = 0x0050;
    static constexpr std::uint16_t kRegExposure = 0x0006;
    static constexpr std::uint16_t kRegInitDone = 0x0007;
    static constexpr std::uint16_t kRegSpectrum = 0x0100;

    static constexpr int kPixels = 2048;
    static constexpr std::size_t kTextLength = 4;
    static constexpr std::uint16_t kInitialExposureMs = 100;
    // Every request the device knows (function 3 or 6) is 8 bytes long.
    static constexpr std::size_t kRequestLength = 8;
    // Bytes that stop coming for this long end a frame: whatever part of a
    // request is held then is thrown away, as a Modbus slave does after a
    // silent interval.
    static constexpr std::uint64_t kFrameGapMs = 50;

    explicit Lx9Device(const Lx9Config& config);

    std::vector<Exchange> Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) override;
    void ResetLine() override;

    std::uint16_t exposure() const { return exposure_; }
    bool initDone() const { return initDone_; }

    // CRC-16/MODBUS: from 0xFFFF, reflected polynomial 0xA001, no final XOR.
    static std::uint16_t Crc16(const std::uint8_t* data, std::size_t size);
    // `body` with its CRC appended, low byte first.
    static Bytes Frame(Bytes body);

private:
    Exchange Answer(const std::uint8_t* request);
    Exchange Read(std::uint16_t reg, std::uint16_t count);
    Exchange Write(const std::uint8_t* request, std::uint16_t reg, std::uint16_t value);
    static Exchange Exception(std::uint8_t function, std::uint8_t code, std::string summary);
    Bytes TextRegister(const std::string& text) const;

    Lx9Config config_;
    std::array<float, 4> stored_;  // the coefficients it reports
    std::uint16_t exposure_ = kInitialExposureMs;
    bool initDone_ = false;
    SyntheticSpectrum spectrum_;
    Bytes held_;  // received bytes not yet used
    std::uint64_t lastByteMs_ = 0;
};

}  // namespace lxsim
