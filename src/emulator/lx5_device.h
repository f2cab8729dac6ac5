// The LX5 sensor as seen from its serial line: request frames in, reply
// frames out. No I/O and no clock of its own, so it can be driven byte by
// byte in tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "emulator/device.h"
#include "emulator/spectrum.h"

namespace lxsim {

struct Lx5Config {
    std::string name = "LX5";
    std::string serial = "00012345";
    int pixels = 512;
    // Pixel i (from 1) lies at a0*i^3 + a1*i^2 + a2*i + a3 nm: about 340 nm
    // at the first pixel and 999 nm at the 512th.
    std::array<double, 4> coefficients{1.5e-9, -1.1e-4, 1.345, 338.6};
    std::uint64_t seed = 1;
    bool stamp = false;  // stamp every spectrum (StampSamples)
    // Source, samples in the beam and the light at start. Shutter mode 0
    // blocks the light, mode 1 lets it through. Band positions follow the
    // coefficients above, whatever is written to the device later.
    Scene scene;
    // The calibration the device stores at power-on is the one above made
    // wrong by this (none by default); the light falls as the one above says.
    CalibrationError storedError;
};

class Lx5Device final : public Device {
public:
    // Command codes of the LX5 protocol.
    static constexpr std::uint8_t kGetIdentity = 0x50;
    static constexpr std::uint8_t kSetExposure = 0x51;
    static constexpr std::uint8_t kShutterMode0 = 0x55;
    static constexpr std::uint8_t kShutterMode1 = 0x56;
    static constexpr std::uint8_t kGetBandNumber = 0x57;
    static constexpr std::uint8_t kSetCoefficients = 0x58;
    static constexpr std::uint8_t kGetCoefficients = 0x59;
    static constexpr std::uint8_t kGetSpectrum = 0x61;

    // Largest request payload the device takes: its receive buffer holds a
    // frame of 1000 bytes.
    static constexpr std::size_t kMaxRequestPayload = 993;
    // A request whose bytes stop coming for this long is abandoned, so that
    // a stray header cannot make the device wait for bytes that never come.
    static constexpr std::uint64_t kFrameGapMs = 50;

    explicit Lx5Device(const Lx5Config& config);

    std::vector<Exchange> Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) override;
    void ResetLine() override;

    std::int32_t exposure() const { return exposure_; }
    bool lightBlocked() const { return spectrum_.lightBlocked(); }
    const std::array<double, 4>& coefficients() const { return coefficients_; }

    // 55 AA, command, length (big-endian), payload, CRC-16/KERMIT of the
    // payload (high byte first).
    static Bytes Frame(std::uint8_t command, const Bytes& payload);
    static std::uint16_t Crc16(const std::uint8_t* data, std::size_t size);

private:
    Exchange Answer(std::uint8_t command, const Bytes& payload);

    Lx5Config config_;
    std::array<double, 4> coefficients_;
    std::int32_t exposure_ = 100;
    SyntheticSpectrum spectrum_;
    Bytes held_;             // received bytes not yet used
    std::size_t stale_ = 0;  // leading bytes of held_ that came before a gap
    std::uint64_t lastByteMs_ = 0;
};

}  // namespace lxsim
