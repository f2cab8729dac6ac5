/*
 * Supplies the test support code: frame builders, big-endian encoders, the expected console dump
 * line, a scripted device and the fixture's wiring to the library's default context. A frame is
 * 0x55 0xAA, the command, a 16-bit big-endian payload length, the payload, then two checksum
 * bytes. Each write on the fake line reaches ScriptedLx5::OnRequest, which records the command,
 * remembers any exposure it carries, and plays the next scripted answer back onto the line. The
 * fixture resets the shared default context both before and after each test, so no test sees state
 * left by another.
 */
#include "lx5_fixture.h"

#include <cstdio>
#include <cstring>

namespace lxtest {

Bytes Lx5Frame(std::uint8_t command, const Bytes& payload) {
    // The CRC covers the payload only, not the sync bytes, command or length; its high byte goes
    // on the line first.
    const std::uint16_t crc = lx5::Crc16(payload.data(), static_cast<std::uint16_t>(payload.size()));
    return Lx5FrameWithChecksum(command, payload, static_cast<std::uint8_t>(crc >> 8),
                                static_cast<std::uint8_t>(crc & 0xFF));
}

Bytes Lx5FrameWithChecksum(std::uint8_t command, const Bytes& payload, std::uint8_t hi, std::uint8_t lo) {
    // The length is written high byte first; for example, a 9984-byte payload gives 0x27 0x00.
    Bytes frame{0x55, 0xAA, command, static_cast<std::uint8_t>(payload.size() >> 8),
                static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(hi);
    frame.push_back(lo);
    return frame;
}

Bytes BigEndian32(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    // For example, 1024 becomes 00 00 04 00.
    return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u)};
}

Bytes BigEndianDouble(double value) {
    std::uint64_t bits;
    // Copies the IEEE 754 bit pattern unchanged, so NaN payloads and every mantissa bit survive;
    // 1.0 becomes 3f f0 00 00 00 00 00 00.
    std::memcpy(&bits, &value, 8);
    Bytes out(8);
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    return out;
}

std::string DumpLine(const Bytes& frame) {
    std::string line = "Data from sensor: ";
    // Room for two hex digits, a space and the terminating NUL.
    char buf[4];
    for (std::size_t i = 0; i < frame.size() && i < 50; ++i) {
        std::snprintf(buf, sizeof buf, "%02x ", frame[i]);
        line += buf;
    }
    return line + "\n";
}

Bytes SpectrumPayload(const std::vector<std::uint16_t>& samples) {
    Bytes payload;
    payload.reserve(samples.size() * 2);
    for (std::uint16_t s : samples) {
        // Samples go out low byte first, unlike the big-endian header fields and coefficients.
        payload.push_back(static_cast<std::uint8_t>(s & 0xFF));
        payload.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    return payload;
}

ScriptedLx5::ScriptedLx5(FakeLine& line) : line_(line) {
    // From here on, every write on the line is passed to OnRequest.
    line_.SetResponder([this](const Bytes& request) { OnRequest(request); });
}

void ScriptedLx5::Script(std::uint8_t command, std::vector<Answer> answers) {
    script_.Add(command, std::move(answers));
}

void ScriptedLx5::Always(std::uint8_t command, Answer answer) { script_.Always(command, std::move(answer)); }

void ScriptedLx5::Compute(std::uint8_t command, std::function<Answer(const Bytes&)> fn) {
    script_.Compute(command, std::move(fn));
}

void ScriptedLx5::Standard(const std::string& identity, std::int32_t pixels, const double (&a)[4]) {
    Always(lx5::CMD_GET_IDENTITY, {{Lx5Frame(lx5::CMD_GET_IDENTITY, Bytes(identity.begin(), identity.end()))}});
    Always(lx5::CMD_GET_BAND_NUMBER, {{Lx5Frame(lx5::CMD_GET_BAND_NUMBER, BigEndian32(pixels))}});
    Bytes coefficients;
    for (double v : a) {
        const Bytes b = BigEndianDouble(v);
        coefficients.insert(coefficients.end(), b.begin(), b.end());
    }
    Always(lx5::CMD_GET_COEFFICIENTS, {{Lx5Frame(lx5::CMD_GET_COEFFICIENTS, coefficients)}});
    for (std::uint8_t ack :
         {lx5::CMD_SET_EXPOSURE, lx5::CMD_SET_COEFFICIENTS, lx5::CMD_SHUTTER_MODE0, lx5::CMD_SHUTTER_MODE1})
        Always(ack, {{Lx5Frame(ack, {0x00})}});
    // Each spectrum has `pixels` samples, all of value 100, whatever the exposure.
    SpectrumFrom([pixels](std::int32_t) { return std::vector<std::uint16_t>(static_cast<std::size_t>(pixels), 100); });
}

void ScriptedLx5::SpectrumFrom(std::function<std::vector<std::uint16_t>(std::int32_t)> spectrum) {
    // Captures `this`, and exposure_ is read when each request arrives, so a spectrum follows the
    // latest exposure set.
    Compute(lx5::CMD_GET_SPECTRUM, [this, spectrum](const Bytes&) {
        return Answer{{Lx5Frame(lx5::CMD_GET_SPECTRUM, SpectrumPayload(spectrum(exposure_)))}};
    });
}

void ScriptedLx5::OnRequest(const Bytes& request) {
    // Writes shorter than the 7-byte empty frame, or without the sync bytes, get no answer and are
    // not recorded.
    if (request.size() < 7 || request[0] != 0x55 || request[1] != 0xAA) return;
    const std::uint8_t command = request[2];
    commands_.push_back(command);
    // The payload starts at index 5, so bytes 5 to 8 hold the big-endian exposure.
    if (command == lx5::CMD_SET_EXPOSURE && request.size() >= 9)
        exposure_ = static_cast<std::int32_t>((std::uint32_t{request[5]} << 24) | (std::uint32_t{request[6]} << 16) |
                                              (std::uint32_t{request[7]} << 8) | request[8]);
    Play(line_, script_.Next(command, request));
}

Lx5Test::Lx5Test() : ctx(lx5::DefaultContext()), console(lx5::DefaultContext().link.Console()) {
    // The default context is shared across tests, so it is reset before this test's clock is
    // installed.
    ctx.Reset();
    ctx.link.SetClock(&clock);
}

Lx5Test::~Lx5Test() {
    ctx.Reset();
    // The clock is a fixture member and is destroyed with the fixture, so the context must stop
    // pointing at it.
    ctx.link.SetClock(nullptr);
}

void Lx5Test::Register() { ctx.link.Register(&FakeLine::Write, &FakeLine::Read); }

std::vector<std::string> Lx5Test::WritesHex() const {
    std::vector<std::string> out;
    for (const Bytes& w : line.Writes()) out.push_back(Hex(w));
    return out;
}

}  // namespace lxtest
