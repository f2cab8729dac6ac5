/*
 * Turns the link's payloads into sensor state. QueryDeviceInfo runs three untimed queries
 * (identity, band count, coefficients) and fills DeviceInfo and the 64-bit copy of the
 * coefficients. AcquireSpectrum sends an exposure only when it differs from the last confirmed
 * one, then copies the spectrum reply into spectrum_. AutoExposure drives the shared exposure
 * search with AcquireSpectrum as its probe. Every payload is read from ReplyData() right after its
 * transaction, before the next one overwrites RxBuffer; WriteCoefficients and SetShutter are
 * single Transact calls whose status is their result.
 */
#include "lx5/sensor.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/bytes.h"
#include "common/exposure_search.h"
#include "common/text.h"

namespace lx5 {
namespace {

constexpr std::size_t IDENTITY_MAX = 99;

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

    const lx::Result identity = link_.QueryUntimed(CMD_GET_IDENTITY);
    if (identity.Ok()) {
        // One byte more than is ever copied, all zero, so the text always ends inside the buffer;
        // an identity of 150 bytes keeps its first 99.
        char work[IDENTITY_MAX + 1] = {};
        std::memcpy(work, link_.ReplyData(),
                    std::min<std::size_t>(static_cast<std::size_t>(identity.length), IDENTITY_MAX));
        const std::string identityText(work);
        out.Line(identityText);
        // parts[0] becomes the name and parts[1], when present, the serial; any later parts are
        // ignored.
        const std::vector<std::string> parts = lx::SplitText(identityText, '-');
        if (!parts.empty()) info.SensorName = parts[0];
        if (parts.size() >= 2) info.serialnumber = parts[1];
    }

    // Only a reply of exactly four bytes is taken; the count arrives big-endian and is
    // byte-reversed before use.
    const bool counted = link_.QueryUntimed(CMD_GET_BAND_NUMBER).length == 4;
    if (counted) {
        std::memcpy(&info.bandnumber, link_.ReplyData(), 4);
        lx::ReverseBytes(&info.bandnumber, 4);
    }
    info.maxValue = MAX_VALUE;

    // Four doubles need 32 bytes; a longer reply is accepted and only its first 32 bytes are read,
    // each 8-byte group reversed in place.
    coefficientsKnown_ = link_.QueryUntimed(CMD_GET_COEFFICIENTS).length >= 32;
    if (coefficientsKnown_) {
        double(&a)[4] = coefficients_;
        std::memcpy(a, link_.ReplyData(), sizeof a);
        for (double& v : a) lx::ReverseBytes(&v, 8);
        lx::LogCoefficients(out, a);
        for (int i = 0; i < 4; ++i) info.a[i] = static_cast<float>(a[i]);
    }

    *complete = identity.Ok() && counted && coefficientsKnown_;
    // A reply of another length than asked for fails the query too.
    if (!*complete) link_.Note(lx::Status::WrongReply);
    return info;
}

bool Sensor::Coefficients(double a[4]) const {
    if (!coefficientsKnown_ || a == nullptr) return false;
    std::memcpy(a, coefficients_, sizeof coefficients_);
    return true;
}

bool Sensor::AcquireSpectrum(std::int32_t exposure) {
    // The command is skipped when the value equals the last confirmed one; after an unconfirmed
    // send exposureKnown_ is false, so even the same value goes out again.
    if (!exposureKnown_ || exposure != exposure_) {
        std::uint8_t bigEndian[4];
        // The 32-bit exposure goes out big-endian: 100 (0x00000064), held little-endian, becomes
        // the bytes 00 00 00 64.
        std::memcpy(bigEndian, &exposure, 4);
        lx::ReverseBytes(bigEndian, 4);
        // Only a confirmed exposure is remembered: otherwise the next
        // acquisition sends it again. An unconfirmed command may still have
        // reached the device, so the old exposure is no longer known either.
        exposureKnown_ = link_.Transact(CMD_SET_EXPOSURE, bigEndian, sizeof bigEndian).Ok();
        if (exposureKnown_) exposure_ = exposure;
    }
    // The spectrum is requested even when the exposure command failed; the return value depends on
    // this reply alone.
    const lx::Result reply = link_.TransactSpectrum(exposure);
    if (!reply.Ok()) return false;
    const std::size_t copy =
        std::max(SPECTRUM_COPY_BYTES, std::min(static_cast<std::size_t>(reply.length), sizeof spectrum_));
    std::memcpy(spectrum_, link_.ReplyData(), copy);
    return true;
}

std::int32_t Sensor::AutoExposure(std::int32_t percentage) {
    const std::int32_t count = SampleCount();
    return lx::SearchExposure(EXPOSURE_SEARCH, lx::SearchTarget(info_.maxValue, percentage), link_.Console(),
                              [this, count](std::int32_t exposure, std::int32_t* peak) {
                                  if (!AcquireSpectrum(exposure)) return false;
                                  *peak = PeakValue(spectrum_, count);
                                  return true;
                              });
}

bool Sensor::WriteCoefficients(Link& link, const double* a, std::int32_t count) {
    // The bound keeps count * 8 bytes within the request payload that work can hold.
    if (a == nullptr || count < 0 || count > MAX_COEFFICIENT_COUNT) {
        link.Note(lx::Status::BadArgument);
        return false;
    }
    link.Console().Printf("LX5:a0:%f  a1:%f  a2:%f  a3:%f\n", a[0], a[1], a[2], a[3]);
    std::uint8_t work[MAX_REQUEST_PAYLOAD];
    const std::size_t bytes = static_cast<std::size_t>(count) * 8;
    std::memcpy(work, a, bytes);
    // The first four go out big-endian; any further element as the host holds it.
    for (std::int32_t i = 0; i < std::min(count, 4); ++i) lx::ReverseBytes(work + 8 * i, 8);
    return link.Transact(CMD_SET_COEFFICIENTS, work, bytes).Ok();
}

bool Sensor::SetShutter(std::int32_t mode) {
    const std::uint8_t one = 0x01;
    // Both modes send the single payload byte 0x01; only the command code chooses the mode.
    if (mode == 0) return link_.Transact(CMD_SHUTTER_MODE0, &one, 1).Ok();
    if (mode == 1) return link_.Transact(CMD_SHUTTER_MODE1, &one, 1).Ok();
    link_.Note(lx::Status::BadArgument);
    return false;
}

}  // namespace lx5
