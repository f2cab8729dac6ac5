#include "lx9/sensor.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/bytes.h"
#include "common/text.h"

namespace lx9 {
namespace {

constexpr std::size_t COEFFICIENT_BYTES = 16;

// A text register: its first four data bytes, up to the first zero byte.
std::string RegisterText(const std::uint8_t* data, std::int32_t length) {
    char work[TEXT_REGISTER_LENGTH + 1] = {};
    std::memcpy(work, data, std::min<std::size_t>(static_cast<std::size_t>(length), TEXT_REGISTER_LENGTH));
    return std::string(work);
}

}  // namespace

bool Sensor::Initialize() {
    bool complete = false;
    info_ = QueryDeviceInfo(&complete);
    return complete;
}

DeviceInfo Sensor::QueryDeviceInfo(bool* complete) {
    DeviceInfo info;
    *complete = false;
    if (!link_.IsSerialRegistered()) {
        link_.Note(lx::Status::LineGone);
        return info;
    }
    lx::Console& out = link_.Console();

    const lx::Result serial = link_.ReadRegisters(REG_SERIAL, 0);
    if (serial.Ok()) {
        info.serialnumber = RegisterText(link_.ReplyData(), serial.length);
        out.Line(info.serialnumber);
    }

    const lx::Result name = link_.ReadRegisters(REG_NAME, 0);
    if (name.Ok()) info.SensorName = RegisterText(link_.ReplyData(), name.length);

    info.bandnumber = BAND_NUMBER;
    info.maxValue = MAX_VALUE;

    const bool calibrated = link_.ReadRegisters(REG_COEFFICIENTS, REG_COEFFICIENT_COUNT).length >=
                            static_cast<std::int32_t>(COEFFICIENT_BYTES);
    if (calibrated) {
        // Each float comes as two registers, low-order word first, each
        // register high byte first: swapping the bytes of every word leaves
        // the float little-endian.
        std::uint8_t raw[COEFFICIENT_BYTES];
        std::memcpy(raw, link_.ReplyData(), sizeof raw);
        lx::SwapBytePairs(raw, sizeof raw);
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t* p = raw + 4 * i;
            const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                       static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            std::memcpy(&info.a[i], &bits, sizeof bits);
        }
        lx::LogCoefficients(out, info.a);
    }

    const bool done = link_.WriteRegister(REG_INIT_DONE, 1).Ok();

    *complete = serial.Ok() && name.Ok() && calibrated && done;
    // A reply of another length than asked for fails the query too.
    if (!*complete) link_.Note(lx::Status::WrongReply);
    return info;
}

bool Sensor::AcquireSpectrum(std::int32_t exposure) {
    if (exposure < 0 || exposure > EXPOSURE_REGISTER_MAX) {
        link_.Note(lx::Status::BadArgument);
        return false;
    }
    if (exposure != exposure_) {
        // Only a confirmed exposure is remembered, and a spectrum taken at
        // the device's old exposure would be mislabelled: stop here. Only an
        // exception proves the old exposure still holds; after a lost or
        // garbled echo the device may have taken the new one, so the next
        // acquisition writes whatever it needs.
        const lx::Result written = link_.WriteRegister(REG_EXPOSURE, static_cast<std::uint16_t>(exposure));
        if (!written.Ok()) {
            if (written.status != lx::Status::DeviceException) exposure_ = EXPOSURE_UNKNOWN;
            return false;
        }
        exposure_ = exposure;
    }
    const lx::Result reply = link_.RequestSpectrum(exposure);
    if (!reply.Ok()) return false;

    // Samples travel high byte first. A block shorter than the spectrum
    // leaves the missing samples zero, never stale.
    std::uint8_t raw[SPECTRUM_CAPACITY * 2] = {};
    std::memcpy(raw, link_.ReplyData(), std::min(static_cast<std::size_t>(reply.length), sizeof raw));
    for (std::size_t i = 0; i < SPECTRUM_CAPACITY; ++i)
        spectrum_[i] = static_cast<std::uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
    return true;
}

std::int32_t Sensor::AutoExposure(std::int32_t percentage) {
    const std::int32_t count = SampleCount();
    // No pixels: the device query never ran, there is nothing to measure.
    if (count == 0) {
        link_.Note(lx::Status::NoSensor);
        return 0;
    }
    return lx::SearchExposure(EXPOSURE_SEARCH, lx::SearchTarget(info_.maxValue, percentage), link_.Console(),
                              [this, count](std::int32_t exposure, std::int32_t* peak) {
                                  if (!AcquireSpectrum(exposure)) return false;
                                  *peak = PeakValue(spectrum_, count);
                                  return true;
                              });
}

}  // namespace lx9
