#include "common/reply_watch.h"

#include "lx_sensor_types.h"

#include "common/crc16.h"

#include "lx5/frame.h"
#include "lx5/link.h"
#include "lx9/link.h"
#include "lx9/modbus.h"

namespace lx {
namespace {

// The driver's checksum, computed here too: this library is linked beside
// the driver's shared library, whose own functions it cannot reach.
constexpr Crc16Table LX5_CRC_TABLE = MakeReflectedCrc16Table(lx5::CRC16_KERMIT_POLYNOMIAL);

}  // namespace

void ReplyWatch::SetFraming(Framing framing) {
    framing_ = framing;
    exposure_ = 0;
    Request(nullptr, 0);
}

void ReplyWatch::Request(const std::uint8_t* request, std::size_t count) {
    seen_ = 0;
    expected_ = 0;
    quietMs_ = 0;
    if (framing_ == Framing::Lx5 && request != nullptr && count >= 5 && request[0] == lx5::SYNC1 &&
        request[1] == lx5::SYNC2) {
        const std::size_t length = static_cast<std::size_t>(request[3]) * 256 + request[4];
        if (request[2] == lx5::CMD_SET_EXPOSURE && length == 4 && count >= 9) {
            // A signed 32-bit count, high byte first; a negative one is no wait.
            const std::uint32_t value = static_cast<std::uint32_t>(request[5]) << 24 |
                                        static_cast<std::uint32_t>(request[6]) << 16 |
                                        static_cast<std::uint32_t>(request[7]) << 8 | request[8];
            exposure_ = value > 0x7FFFFFFFu ? 0 : value;
        } else if (request[2] == lx5::CMD_GET_SPECTRUM) {
            quietMs_ = exposure_;
        }
    }
    bad_ = LX_OK;
    judged_ = false;
    frame_.clear();
    command_ = framing_ == Framing::Lx5 && request != nullptr && count >= 3 && request[0] == lx5::SYNC1 &&
                       request[1] == lx5::SYNC2
                   ? request[2]
                   : -1;
    block_ = framing_ == Framing::Lx9 && request != nullptr && count >= 6 && request[0] == lx9::SLAVE_ADDRESS &&
             request[1] == lx9::FN_READ_HOLDING_REGISTERS && (request[2] << 8 | request[3]) == lx9::REG_SPECTRUM &&
             (request[4] << 8 | request[5]) == lx9::REG_SPECTRUM_COUNT;
}

void ReplyWatch::Received(const std::uint8_t* data, std::size_t count) {
    if (data == nullptr) return;
    if (framing_ == Framing::Lx5) Judge(data, count);
    if (framing_ != Framing::Lx5 && !block_) return;
    const std::size_t header = HeaderLength();
    const bool headerOpen = seen_ < header;
    for (std::size_t i = 0; seen_ + i < header && i < count; ++i) header_[seen_ + i] = data[i];
    seen_ += count;
    if (headerOpen && seen_ >= header) Measure();
}

// The frame gathered as the driver gathers it: bytes before 55 AA dropped,
// then the length from the header, then the checks once it is whole.
void ReplyWatch::Judge(const std::uint8_t* data, std::size_t count) {
    if (judged_) return;
    frame_.insert(frame_.end(), data, data + count);
    std::size_t start = 0;
    while (start + 1 < frame_.size() && !(frame_[start] == lx5::SYNC1 && frame_[start + 1] == lx5::SYNC2)) ++start;
    // A last 0x55 may begin the frame.
    if (start + 1 == frame_.size() && frame_[start] != lx5::SYNC1) ++start;
    frame_.erase(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(start));
    if (frame_.size() < 5) return;
    const std::size_t length = static_cast<std::size_t>(frame_[3]) * 256 + frame_[4];
    if (length > static_cast<std::size_t>(lx5::MAX_REPLY_PAYLOAD)) {
        // The driver gives up on it at its header.
        Judged(LX_OVERSIZED);
        return;
    }
    if (frame_.size() < length + static_cast<std::size_t>(lx5::FRAME_OVERHEAD)) return;
    const std::uint8_t* f = frame_.data();
    // A busy frame is no answer to judge: the driver asks again.
    if (f[2] == lx5::CMD_BUSY) return Judged(LX_OK);
    if (command_ >= 0 && f[2] != command_) return Judged(LX_WRONG_REPLY);
    const std::uint8_t high = f[5 + length], low = f[6 + length];
    const bool waived = high == lx5::CHECKSUM_WAIVER && low == lx5::CHECKSUM_WAIVER;
    Judged(waived || (high << 8 | low) == UpdateReflectedCrc16(LX5_CRC_TABLE, 0, f + 5, length) ? LX_OK : LX_CHECKSUM);
}

void ReplyWatch::Judged(std::int32_t bad) {
    judged_ = true;
    bad_ = bad;
    ++ended_;
    frame_.clear();
}

// The whole reply's length from its header, when it is one.
void ReplyWatch::Measure() {
    if (framing_ == Framing::Lx5) {
        if (header_[0] != lx5::SYNC1 || header_[1] != lx5::SYNC2) return;
        const std::size_t length = static_cast<std::size_t>(header_[3]) * 256 + header_[4];
        if (length > static_cast<std::size_t>(lx5::MAX_REPLY_PAYLOAD)) return;
        expected_ = length + static_cast<std::size_t>(lx5::FRAME_OVERHEAD);
        return;
    }
    // An exception reply, or noise before the block, is not measured.
    if (header_[0] != lx9::SLAVE_ADDRESS || header_[1] != lx9::FN_READ_HOLDING_REGISTERS) return;
    const std::size_t length = static_cast<std::size_t>(header_[2]) * 256 + header_[3];
    if (length > static_cast<std::size_t>(lx9::MAX_BLOCK_LENGTH)) return;
    expected_ = length + lx9::BLOCK_DATA_OFFSET + lx9::CHECKSUM_LENGTH;
}

}  // namespace lx
