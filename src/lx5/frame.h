// The LX5 frame: 55 AA, command, length (big-endian 16-bit), payload,
// checksum (CRC-16/KERMIT over the payload, high byte first).
// Pure functions over caller-owned buffers: no state, no I/O, no allocation.
#pragma once

#include <cstdint>

namespace lx5 {

constexpr std::uint8_t SYNC1 = 0x55;
constexpr std::uint8_t SYNC2 = 0xAA;
constexpr int FRAME_OVERHEAD = 7;
// Both checksum bytes 0xEE: the receiver skips the checksum test.
constexpr std::uint8_t CHECKSUM_WAIVER = 0xEE;
// CRC-16/KERMIT's polynomial, 0x1021, reflected.
constexpr std::uint16_t CRC16_KERMIT_POLYNOMIAL = 0x8408;

// Result codes of the frame functions (non-negative results are byte counts).
constexpr int ERR_LENGTH = -200;
constexpr int ERR_HEADER = -300;
constexpr int ERR_COMMAND = -400;
constexpr int ERR_ARGUMENT = -500;
constexpr int ERR_CRC = -600;

// CRC-16/KERMIT: reflected 0x1021 (0x8408), initial 0, no final XOR.
std::uint16_t Crc16(const std::uint8_t* data, std::uint16_t length);

// Writes the frame for `command` into `out` and returns its length,
// length + 7. `payload` may be null when `length` is 0. Returns -1, writing
// nothing, when `out` is null or a non-empty payload is null. The caller
// provides room for length + 7 bytes.
std::int32_t BuildFrame(std::uint8_t command, std::uint16_t length, const std::uint8_t* payload, std::uint8_t* out);

// Checks the `count` bytes held at `frame` as a reply to `expected` and moves
// its payload to `dest` (which may be `frame`). Returns the payload length or
// ERR_ARGUMENT, ERR_HEADER, ERR_COMMAND, ERR_LENGTH, ERR_CRC, in that order of
// checks. A failed check leaves `frame` and `dest` untouched.
std::int32_t ParseReply(const std::uint8_t* frame, std::uint16_t count, std::uint8_t expected, std::uint8_t* dest);

// Drops held bytes before the first 55 AA and returns how many remain.
// Without a 55 AA the held bytes are zeroed and 0 is returned, except that a
// 0x55 in the last held position is kept (moved to the front; result 1), as
// it may be the start of a frame whose second byte has not arrived yet.
// Fewer than 2 bytes are returned unchanged. ERR_ARGUMENT for a null buffer.
std::int32_t ResyncFrame(std::uint8_t* buffer, std::uint16_t count);

}  // namespace lx5
