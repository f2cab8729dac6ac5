/*
 * Emulates the LX5 serial protocol. Receive appends incoming bytes to held_, resynchronises on the
 * 55 AA pair, checks each frame's length and payload checksum, and passes complete frames to
 * Answer, which changes the exposure, stored coefficients or shutter state and builds its reply
 * with Frame. Rejected input becomes an Exchange with an empty reply, so the caller sees one entry
 * per event, in arrival order. Time comes only from the nowMs passed in.
 */
#include "emulator/lx5_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lxspectra.h"

namespace lxsim {
namespace {

constexpr std::uint8_t kSync1 = 0x55;
constexpr std::uint8_t kSync2 = 0xAA;
// Bytes a frame adds around its payload: two sync bytes, the command, two length bytes and two CRC
// bytes. An empty request such as 55 AA 50 00 00 00 00 is exactly this long.
constexpr std::size_t kOverhead = 7;

// Acknowledgements carry one byte, 0x00, as the queries do.
const Bytes kAck{0x00};

// Appends the low `bytes` bytes of value, most significant first: 0x0102 with bytes 2 appends 01
// 02. Higher bits are dropped.
void PutBigEndian(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads `bytes` bytes as one unsigned number, first byte most significant; up to 8 fit.
std::uint64_t GetBigEndian(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
    return value;
}

std::string Hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// The reported coefficients carry the stored error, but the wavelength axis that places the scene
// is built from config.coefficients, so the error changes only what the device reports, never
// where light falls.
Lx5Device::Lx5Device(const Lx5Config& config)
    : config_(config),
      coefficients_(config.storedError.Any() ? Miscalibrated(config.coefficients, config.pixels, config.storedError)
                                             : config.coefficients),
      spectrum_(config.pixels, config.seed) {
    if (config.stamp) spectrum_.EnableStamp();
    std::vector<double> wavelengths(static_cast<std::size_t>(std::max(config.pixels, 0)));
    LXSWavelengths(config.coefficients.data(), wavelengths.data(), static_cast<std::int32_t>(wavelengths.size()));
    spectrum_.SetScene(config.scene, wavelengths);
}

// Reflected CRC starting from 0 with polynomial 0x8408 and no final XOR; an empty payload gives 0,
// so its frame ends 00 00.
std::uint16_t Lx5Device::Crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

Bytes Lx5Device::Frame(std::uint8_t command, const Bytes& payload) {
    Bytes frame{kSync1, kSync2, command};
    PutBigEndian(frame, payload.size(), 2);
    frame.insert(frame.end(), payload.begin(), payload.end());
    PutBigEndian(frame, Crc16(payload.data(), payload.size()), 2);
    return frame;
}

void Lx5Device::ResetLine() {
    held_.clear();
    stale_ = 0;
}

std::vector<Exchange> Lx5Device::Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
    std::vector<Exchange> exchanges;
    // A pause longer than kFrameGapMs marks every byte held so far as stale. The check runs before
    // the new bytes are appended, so they never count as stale. A frame made of stale bytes is
    // still parsed if it is complete, but an incomplete one no longer waits.
    if (!held_.empty() && nowMs - lastByteMs_ > kFrameGapMs) stale_ = held_.size();
    lastByteMs_ = nowMs;
    if (size > 0 && data != nullptr) held_.insert(held_.end(), data, data + size);

    // Stale bytes always sit at the front of held_, so removing n leading bytes also removes up to
    // n stale ones.
    auto drop = [this](std::size_t n) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
        stale_ = stale_ > n ? stale_ - n : 0;
    };

    for (;;) {
        // Resynchronise on 55 AA; a lone 0x55 at the end may begin a frame.
        std::size_t start = 0;
        while (start + 1 < held_.size() && !(held_[start] == kSync1 && held_[start + 1] == kSync2)) ++start;
        // No sync pair was found: everything goes except a final 0x55, which could be the first
        // half of the next pair. For held 12 55, the 12 is dropped and the 55 kept.
        if (start + 1 >= held_.size() && !(start < held_.size() && held_[start] == kSync1)) start = held_.size();
        drop(start);
        if (held_.size() < 5) {
            if (stale_ == 0) break;  // the rest may still come
            // Stale bytes shorter than a header will never become a frame, so the sync pair, or a
            // lone 0x55, is dropped and the search restarts.
            drop(std::min<std::size_t>(2, held_.size()));
            continue;
        }

        const std::uint8_t command = held_[2];
        const std::size_t length = static_cast<std::size_t>(GetBigEndian(&held_[3], 2));
        // Dropping only the sync pair lets a real frame that starts inside this false header still
        // be found.
        if (length > kMaxRequestPayload) {
            exchanges.push_back(
                {"dropped header " + Hex(command) + ": impossible length " + std::to_string(length), {}, 0, false});
            drop(2);
            continue;
        }
        // If any of these bytes came before a pause, the rest are taken as lost and the header is
        // discarded. Otherwise Receive returns and waits for the next call.
        if (held_.size() < length + kOverhead) {
            if (stale_ == 0) break;  // the rest may still come
            exchanges.push_back({"dropped incomplete frame " + Hex(command), {}, 0, false});
            drop(2);
            continue;
        }
        const std::uint8_t* body = &held_[5];
        const auto crc = static_cast<std::uint16_t>(GetBigEndian(body + length, 2));
        // The checksum covers only the payload. On a mismatch only the sync pair goes, so a frame
        // that begins inside the rejected one can still be found.
        if (crc != Crc16(body, length)) {
            exchanges.push_back({"dropped frame " + Hex(command) + ": bad checksum", {}, 0, false});
            drop(2);
            continue;
        }
        // The payload is copied before drop, because erasing from held_ invalidates body.
        const Bytes payload(body, body + length);
        drop(length + kOverhead);
        exchanges.push_back(Answer(command, payload));
    }
    return exchanges;
}

Exchange Lx5Device::Answer(std::uint8_t command, const Bytes& payload) {
    Exchange ex;
    switch (command) {
        case kGetIdentity: {
            std::string identity = config_.name;
            if (!config_.serial.empty()) identity += "-" + config_.serial;
            ex.summary = "get identity";
            ex.reply = Frame(command, Bytes(identity.begin(), identity.end()));
            break;
        }
        case kGetBandNumber: {
            Bytes count;
            PutBigEndian(count, static_cast<std::uint32_t>(config_.pixels), 4);
            ex.summary = "get pixel count";
            ex.reply = Frame(command, count);
            break;
        }
        case kGetCoefficients: {
            Bytes values;
            // Each coefficient is sent as the 8 bytes of its double representation, most
            // significant first, so the payload is 32 bytes.
            for (const double c : coefficients_) {
                std::uint64_t bits;
                std::memcpy(&bits, &c, sizeof bits);
                PutBigEndian(values, bits, 8);
            }
            ex.summary = "get coefficients";
            ex.reply = Frame(command, values);
            break;
        }
        case kSetCoefficients: {
            // Only the first 32 bytes are read and any extra ones are ignored. A shorter payload
            // changes nothing, yet both cases are acknowledged. New values change later reports,
            // not the scene's wavelength axis.
            if (payload.size() >= 32) {
                ex.summary = "set coefficients";
                for (std::size_t i = 0; i < 4; ++i) {
                    const std::uint64_t bits = GetBigEndian(&payload[8 * i], 8);
                    std::memcpy(&coefficients_[i], &bits, sizeof bits);
                    ex.summary += Format(" %g", coefficients_[i]);
                }
            } else {
                ex.summary = "set coefficients: " + std::to_string(payload.size()) + " bytes, not stored";
            }
            ex.reply = Frame(command, kAck);
            break;
        }
        case kSetExposure: {
            if (payload.size() == 4) {
                // The four bytes are read as a signed 32-bit value, so FF FF FF FF gives -1. A
                // negative exposure acquires as 0 ms and delays the reply by 0.
                exposure_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetBigEndian(payload.data(), 4)));
                ex.summary = "set exposure " + std::to_string(exposure_);
            } else {
                ex.summary = "set exposure: " + std::to_string(payload.size()) + " bytes, not stored";
            }
            ex.reply = Frame(command, kAck);
            break;
        }
        case kShutterMode0:
        case kShutterMode1:
            spectrum_.SetLightBlocked(command == kShutterMode0);
            ex.summary = command == kShutterMode0 ? "shutter mode 0: light blocked" : "shutter mode 1: light through";
            ex.reply = Frame(command, kAck);
            break;
        case kGetSpectrum:
            ex.summary = "get spectrum at exposure " + std::to_string(exposure_);
            ex.reply = Frame(command, spectrum_.AcquireBytes(exposure_));
            ex.delayMs = static_cast<std::uint32_t>(std::max<std::int32_t>(exposure_, 0));
            ex.spectrum = true;
            break;
        default:
            // The reply stays empty, so nothing is sent back.
            ex.summary = "unknown command " + Hex(command) + ", no answer";
            break;
    }
    return ex;
}

}  // namespace lxsim
