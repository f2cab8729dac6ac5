// The LX9 wire format: Modbus RTU frames to and from slave 1, ended by the
// CRC-16/MODBUS, low byte first. Registers travel big-endian.
// Pure functions over caller-owned buffers: no state, no I/O, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/status.h"

namespace lx9 {

constexpr std::uint8_t SLAVE_ADDRESS = 0x01;
constexpr std::uint8_t FN_READ_HOLDING_REGISTERS = 0x03;
constexpr std::uint8_t FN_WRITE_SINGLE_REGISTER = 0x06;
constexpr std::uint8_t FN_WRITE_MULTIPLE_REGISTERS = 0x10;
// Set in the function code of an exception reply: address, function | 0x80,
// exception code, checksum; 5 bytes.
constexpr std::uint8_t EXCEPTION_FLAG = 0x80;
constexpr std::size_t EXCEPTION_REPLY_LENGTH = 5;

constexpr std::uint16_t CRC16_MODBUS_POLYNOMIAL = 0xA001;  // 0x8005 reflected

// Every request is address, function, register, count or value, checksum.
constexpr std::size_t REQUEST_LENGTH = 8;
// A write's echo repeats the request.
constexpr std::size_t ECHO_LENGTH = REQUEST_LENGTH;
// Standard reply: address, function, byte count N, N data bytes, checksum.
constexpr std::size_t STANDARD_DATA_OFFSET = 3;
// Block reply (spectrum): address, function, 16-bit length L, L data bytes,
// checksum.
constexpr std::size_t BLOCK_DATA_OFFSET = 4;
constexpr std::size_t CHECKSUM_LENGTH = 2;

// The device's registers.
constexpr std::uint16_t REG_COEFFICIENTS = 0x0020;  // read 8: four floats, low word first
constexpr std::uint16_t REG_COEFFICIENT_COUNT = 8;
constexpr std::uint16_t REG_SERIAL = 0x0040;     // read 0: 4 characters
constexpr std::uint16_t REG_NAME = 0x0050;       // read 0: 4 characters
constexpr std::uint16_t REG_EXPOSURE = 0x0006;   // write: exposure, 16-bit
constexpr std::uint16_t REG_INIT_DONE = 0x0007;  // write 1 after the device query
constexpr std::uint16_t REG_SPECTRUM = 0x0100;   // read 0x1000: block reply
constexpr std::uint16_t REG_SPECTRUM_COUNT = 0x1000;

// CRC-16/MODBUS over `length` bytes: register from 0xFFFF, bytes XORed into
// its low 8 bits, shifted right eight times with `polynomial` XORed in when
// bit 0 was set; no final XOR. Check value over "123456789": 0x4B37.
std::uint16_t Crc16Modbus(const std::uint8_t* data, std::size_t length,
                          std::uint16_t polynomial = CRC16_MODBUS_POLYNOMIAL);

// Writes the 8-byte request to slave 1: function, register and `word` (the
// register count of a read, the value of a write) big-endian, then the
// checksum low byte first. Returns REQUEST_LENGTH.
std::size_t BuildRequest(std::uint8_t function, std::uint16_t reg, std::uint16_t word, std::uint8_t* out);

// Resynchronisation on the start of a block reply, over `count` held bytes:
// how many leading bytes to drop. A reply begins at the byte ahead of a
// function code (3, 6, 16, or one of them with EXCEPTION_FLAG), whatever that
// byte is; with none held, all but the last byte go, as it may be the address
// of a reply whose function code has not arrived yet.
std::size_t BlockStartOffset(const std::uint8_t* held, std::size_t count);
// True when the `count` bytes held at `held` begin with an address and a
// function code.
bool IsBlockStart(const std::uint8_t* held, std::size_t count);

// Checks a whole reply of `length` bytes (checksum included) to a request
// with `function`: Ok when it comes from slave 1 for that function with a
// matching checksum; otherwise DeviceException, WrongReply or Checksum, in
// that order of checks.
lx::Status CheckReply(const std::uint8_t* reply, std::size_t length, std::uint8_t function);

}  // namespace lx9
