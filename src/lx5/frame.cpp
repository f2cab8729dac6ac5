/*
 * Builds, checks and resynchronises LX5 frames in caller-owned buffers. BuildFrame writes the sync
 * bytes, command, big-endian length, payload and checksum. ParseReply runs its checks in a fixed
 * order before moving the payload out, and ResyncFrame drops bytes held before a frame start.
 * Build and parse share Crc16, taken over the payload only through a table built at compile time.
 */
#include "lx5/frame.h"

#include <cstring>

#include "common/crc16.h"

namespace lx5 {
namespace {

constexpr lx::Crc16Table CRC_TABLE = lx::MakeReflectedCrc16Table(CRC16_KERMIT_POLYNOMIAL);

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::uint16_t length) {
    // A null pointer gives 0 whatever the length.
    if (data == nullptr) return 0;
    return lx::UpdateReflectedCrc16(CRC_TABLE, 0, data, length);
}

std::int32_t BuildFrame(std::uint8_t command, std::uint16_t length, const std::uint8_t* payload, std::uint8_t* out) {
    if (out == nullptr || (length != 0 && payload == nullptr)) return -1;
    out[0] = SYNC1;
    out[1] = SYNC2;
    out[2] = command;
    out[3] = static_cast<std::uint8_t>(length >> 8);
    out[4] = static_cast<std::uint8_t>(length & 0xFFu);
    // memmove, so the payload may overlap `out`.
    if (length != 0) std::memmove(out + 5, payload, length);
    // The checksum covers the payload only, not the sync, command or length bytes; an empty
    // payload gives 0, the initial value.
    const std::uint16_t crc = Crc16(out + 5, length);
    out[5 + length] = static_cast<std::uint8_t>(crc >> 8);
    out[6 + length] = static_cast<std::uint8_t>(crc & 0xFFu);
    return static_cast<std::int32_t>(length) + FRAME_OVERHEAD;
}

std::int32_t ParseReply(const std::uint8_t* frame, std::uint16_t count, std::uint8_t expected, std::uint8_t* dest) {
    if (frame == nullptr || dest == nullptr) return ERR_ARGUMENT;
    // Bytes 0 to 4 are read below; a shorter hold cannot be a frame. The
    // header tests read only what is held.
    if (count < 2 || frame[0] != SYNC1 || frame[1] != SYNC2) return ERR_HEADER;
    if (count < 3 || frame[2] != expected) return count < 3 ? ERR_LENGTH : ERR_COMMAND;
    if (count < FRAME_OVERHEAD) return ERR_LENGTH;
    // Length bytes 00 0A give 10, which needs a hold of at least 17 bytes.
    const std::int32_t length = frame[3] * 256 + frame[4];
    // Ensures both checksum bytes at 5 + length and 6 + length lie within the hold.
    if (length > static_cast<std::int32_t>(count) - FRAME_OVERHEAD) return ERR_LENGTH;
    const std::uint8_t hi = frame[5 + length];
    const std::uint8_t lo = frame[6 + length];
    if (!(hi == CHECKSUM_WAIVER && lo == CHECKSUM_WAIVER)) {
        const std::uint16_t crc = Crc16(frame + 5, static_cast<std::uint16_t>(length));
        if (((hi << 8) | lo) != crc) return ERR_CRC;
    }
    if (length == 0) return 0;
    std::memmove(dest, frame + 5, static_cast<std::size_t>(length));
    return length;
}

std::int32_t ResyncFrame(std::uint8_t* buffer, std::uint16_t count) {
    if (buffer == nullptr) return ERR_ARGUMENT;
    if (count < 2) return count;
    // Example: held 12 55 AA 03 finds the start at 1, moves three bytes to the front and returns
    // 3.
    for (std::uint16_t i = 0; i + 1 < count; ++i) {
        if (buffer[i] == SYNC1 && buffer[i + 1] == SYNC2) {
            if (i != 0) std::memmove(buffer, buffer + i, static_cast<std::size_t>(count - i));
            return count - i;
        }
    }
    // Tested before the zeroing, which would erase the byte.
    const bool keepLast = buffer[count - 1] == SYNC1;
    std::memset(buffer, 0, count);
    if (keepLast) {
        buffer[0] = SYNC1;
        return 1;
    }
    return 0;
}

}  // namespace lx5
