/*
 * Emulates the LX9 as a Modbus RTU slave. Receive slides an 8-byte window over the held bytes
 * until its CRC matches, then passes requests for kSlaveAddress to Answer, which sends function 3
 * to Read and function 6 to Write. Anything refused becomes an exception reply from Exception.
 * Exposure and the init flag persist between requests, and reading the spectrum register acquires
 * from spectrum_ at the current exposure. Events with no request behind them are reported as
 * Exchanges with empty replies.
 */
#include "emulator/lx9_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lxspectra.h"

namespace lxsim {
namespace {

// Four float coefficients, two registers each.
constexpr std::uint16_t kCoefficientRegisters = 8;
constexpr std::uint16_t kSpectrumRegisters = 0x1000;
constexpr std::uint16_t kInitDoneValue = 1;

// Big-endian 16-bit word, the order Modbus uses for register values.
std::uint16_t GetWord(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] << 8 | in[1]); }

void PutWord(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string Plural(std::size_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

}  // namespace

// The scene is placed with the true coefficients. Only stored_, which Read reports, carries the
// error: it is computed in double and then rounded to float.
Lx9Device::Lx9Device(const Lx9Config& config) : config_(config), spectrum_(kPixels, config.seed) {
    if (config.stamp) spectrum_.EnableStamp();
    const double a[4] = {config.coefficients[0], config.coefficients[1], config.coefficients[2],
                         config.coefficients[3]};
    std::vector<double> wavelengths(kPixels);
    LXSWavelengths(a, wavelengths.data(), kPixels);
    spectrum_.SetScene(config.scene, wavelengths);
    stored_ = config.coefficients;
    if (config.storedError.Any()) {
        const std::array<double, 4> wrong = Miscalibrated({a[0], a[1], a[2], a[3]}, kPixels, config.storedError);
        for (std::size_t i = 0; i < 4; ++i) stored_[i] = static_cast<float>(wrong[i]);
    }
}

std::uint16_t Lx9Device::Crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

Bytes Lx9Device::Frame(Bytes body) {
    const std::uint16_t crc = Crc16(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

void Lx9Device::ResetLine() { held_.clear(); }

std::vector<Exchange> Lx9Device::Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
    std::vector<Exchange> exchanges;
    // Each Receive leaves fewer than kRequestLength bytes held, and after a pause these are thrown
    // away and reported. lastByteMs_ moves only when bytes arrive, so a call with no data can
    // still detect the pause.
    if (!held_.empty() && nowMs - lastByteMs_ > kFrameGapMs) {
        exchanges.push_back(
            {"discarded " + Plural(held_.size(), "byte") + " of an unfinished request after a pause", {}, 0, false});
        held_.clear();
    }
    if (size > 0 && data != nullptr) {
        held_.insert(held_.end(), data, data + size);
        lastByteMs_ = nowMs;
    }

    // A request is any 8 bytes whose checksum matches; where it does not,
    // the first byte cannot begin a request and goes.
    std::size_t start = 0;
    std::size_t skipped = 0;
    auto reportSkipped = [&] {
        if (skipped == 0) return;
        exchanges.push_back({"skipped " + Plural(skipped, "byte") + " that began no valid request", {}, 0, false});
        skipped = 0;
    };
    // A window whose CRC fails moves on by one byte, so a request is found at any offset. The
    // skipped bytes are counted and reported once, before the next request or at the end.
    while (held_.size() - start >= kRequestLength) {
        const std::uint8_t* frame = &held_[start];
        const std::uint16_t crc = Crc16(frame, kRequestLength - 2);
        if (frame[6] != (crc & 0xFF) || frame[7] != (crc >> 8)) {
            ++start;
            ++skipped;
            continue;
        }
        reportSkipped();
        // A valid request for another slave gets no reply, as on a shared Modbus line.
        if (frame[0] == kSlaveAddress) {
            exchanges.push_back(Answer(frame));
        } else {
            exchanges.push_back({"ignored a request to slave " + std::to_string(frame[0]), {}, 0, false});
        }
        start += kRequestLength;
    }
    reportSkipped();
    // Bytes after the last full window stay held and wait for more input.
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start));
    return exchanges;
}

// The reply is the address, the function with its high bit set, and the code. An unknown function
// 0x04 gives 01 84 01 followed by the CRC.
Exchange Lx9Device::Exception(std::uint8_t function, std::uint8_t code, std::string summary) {
    return {summary + ": exception " + Hex(code, 2),
            Frame({kSlaveAddress, static_cast<std::uint8_t>(function | kExceptionFlag), code}), 0, false};
}

Exchange Lx9Device::Answer(const std::uint8_t* request) {
    const std::uint8_t function = request[1];
    const std::uint16_t reg = GetWord(request + 2);
    const std::uint16_t word = GetWord(request + 4);
    switch (function) {
        case kReadHoldingRegisters:
            return Read(reg, word);
        case kWriteSingleRegister:
            return Write(request, reg, word);
        default:
            return Exception(function, kIllegalFunction, "unknown function " + Hex(function, 2));
    }
}

// The text is cut or zero-padded to kTextLength bytes: "LX9A" fills all four, and "AB" gives 41 42
// 00 00.
Bytes Lx9Device::TextRegister(const std::string& text) const {
    Bytes bytes(kTextLength, 0x00);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), kTextLength));
    return bytes;
}

Exchange Lx9Device::Read(std::uint16_t reg, std::uint16_t count) {
    const std::string what = "read " + Hex(reg, 4) + " count " + std::to_string(count);
    Bytes data;
    std::string summary;
    switch (reg) {
        case kRegSerial:
        case kRegName:
            // The sensor answers a count of 0 with its 4 bytes of text.
            if (count != 0) return Exception(kReadHoldingRegisters, kIllegalDataValue, what);
            data = TextRegister(reg == kRegSerial ? config_.serial : config_.name);
            summary = reg == kRegSerial ? "read serial number" : "read name";
            break;
        case kRegCoefficients:
            if (count != kCoefficientRegisters) return Exception(kReadHoldingRegisters, kIllegalDataValue, what);
            // Each float's 32 bits go out as two registers, low word first, each high byte first.
            // For example 339.625f, whose bits are 0x43A9D000, goes out as D0 00 43 A9.
            for (const float c : stored_) {
                std::uint32_t bits;
                std::memcpy(&bits, &c, sizeof bits);
                PutWord(data, static_cast<std::uint16_t>(bits & 0xFFFF));  // low-order register first
                PutWord(data, static_cast<std::uint16_t>(bits >> 16));
            }
            summary = "read coefficients";
            break;
        case kRegSpectrum: {
            if (count != kSpectrumRegisters) return Exception(kReadHoldingRegisters, kIllegalDataValue, what);
            // The block reply: a two-byte length instead of the byte count.
            Bytes block{kSlaveAddress, kReadHoldingRegisters};
            const std::vector<std::uint16_t> samples = spectrum_.Acquire(exposure_);
            PutWord(block, static_cast<std::uint16_t>(samples.size() * 2));
            for (const std::uint16_t s : samples) PutWord(block, s);
            Exchange ex;
            ex.summary = "read spectrum at exposure " + std::to_string(exposure_);
            ex.reply = Frame(std::move(block));
            // The reply waits for the exposure, from 0 to 65535 ms.
            ex.delayMs = exposure_;
            ex.spectrum = true;
            return ex;
        }
        default:
            return Exception(kReadHoldingRegisters, kIllegalDataAddress, what + ": no such register");
    }
    // For the text and coefficient registers the byte count is 4 or 16, which fits in one byte.
    Bytes reply{kSlaveAddress, kReadHoldingRegisters, static_cast<std::uint8_t>(data.size())};
    reply.insert(reply.end(), data.begin(), data.end());
    return {summary, Frame(std::move(reply)), 0, false};
}

Exchange Lx9Device::Write(const std::uint8_t* request, std::uint16_t reg, std::uint16_t value) {
    const std::string what = "write " + Hex(reg, 4) + " value " + std::to_string(value);
    std::string summary;
    switch (reg) {
        case kRegExposure:
            // Any 16-bit value is accepted, 0 included.
            exposure_ = value;
            summary = "set exposure " + std::to_string(value);
            break;
        case kRegInitDone:
            // Only the value 1 marks the query as finished. Nothing in this file clears the flag
            // again.
            if (value != kInitDoneValue) return Exception(kWriteSingleRegister, kIllegalDataValue, what);
            initDone_ = true;
            summary = "init done";
            break;
        default:
            return Exception(kWriteSingleRegister, kIllegalDataAddress, what + ": no such register");
    }
    // A register write is confirmed by echoing the request.
    return {summary, Bytes(request, request + kRequestLength), 0, false};
}

}  // namespace lxsim
