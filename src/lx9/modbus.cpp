#include "lx9/modbus.h"

#include <array>

namespace lx9 {
namespace {

// The shift-and-XOR steps of one byte, done ahead for every byte value.
constexpr std::array<std::uint16_t, 256> MakeCrcTable(std::uint16_t polynomial) {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1U) ? static_cast<std::uint16_t>((crc >> 1) ^ polynomial) : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kModbusCrcTable = MakeCrcTable(CRC16_MODBUS_POLYNOMIAL);

bool IsFunctionCode(std::uint8_t b) {
    const std::uint8_t f = static_cast<std::uint8_t>(b & ~EXCEPTION_FLAG);
    return f == FN_READ_HOLDING_REGISTERS || f == FN_WRITE_SINGLE_REGISTER || f == FN_WRITE_MULTIPLE_REGISTERS;
}

}  // namespace

std::uint16_t Crc16Modbus(const std::uint8_t* data, std::size_t length, std::uint16_t polynomial) {
    std::uint16_t crc = 0xFFFF;
    // A spectrum block is 4100 bytes: one table step per byte instead of eight.
    if (polynomial == CRC16_MODBUS_POLYNOMIAL) {
        for (std::size_t i = 0; i < length; ++i)
            crc = static_cast<std::uint16_t>((crc >> 8) ^ kModbusCrcTable[(crc ^ data[i]) & 0xFFU]);
        return crc;
    }
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool low = (crc & 1U) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (low) crc ^= polynomial;
        }
    }
    return crc;
}

std::size_t BuildRequest(std::uint8_t function, std::uint16_t reg, std::uint16_t word, std::uint8_t* out) {
    out[0] = SLAVE_ADDRESS;
    out[1] = function;
    out[2] = static_cast<std::uint8_t>(reg >> 8);
    out[3] = static_cast<std::uint8_t>(reg & 0xFF);
    out[4] = static_cast<std::uint8_t>(word >> 8);
    out[5] = static_cast<std::uint8_t>(word & 0xFF);
    const std::uint16_t crc = Crc16Modbus(out, 6);
    out[6] = static_cast<std::uint8_t>(crc & 0xFF);
    out[7] = static_cast<std::uint8_t>(crc >> 8);
    return REQUEST_LENGTH;
}

std::size_t BlockStartOffset(const std::uint8_t* held, std::size_t count) {
    if (count < 2) return 0;
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (IsFunctionCode(held[i + 1])) return i;
    return count - 1;
}

bool IsBlockStart(const std::uint8_t* held, std::size_t count) { return count >= 2 && IsFunctionCode(held[1]); }

int CheckReply(const std::uint8_t* reply, std::size_t length, std::uint8_t function) {
    if (length < 2 + CHECKSUM_LENGTH) return ERR_HEADER;
    if (reply[1] == (function | EXCEPTION_FLAG)) return ERR_EXCEPTION;
    if (reply[0] != SLAVE_ADDRESS || reply[1] != function) return ERR_HEADER;
    const std::size_t body = length - CHECKSUM_LENGTH;
    const std::uint16_t crc = Crc16Modbus(reply, body);
    if (reply[body] != (crc & 0xFF) || reply[body + 1] != (crc >> 8)) return ERR_CRC;
    return 0;
}

}  // namespace lx9
