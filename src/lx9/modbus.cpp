/*
 * Modbus RTU framing for the link: the CRC-16 over frames, the fixed eight-byte request, locating
 * a reply's start in noisy input, and the check of a complete reply. The CRC starts at 0xFFFF,
 * takes bits low first and goes on the wire low byte first; BuildRequest and CheckReply both keep
 * that order.
 */
#include "lx9/modbus.h"

#include "common/crc16.h"

namespace lx9 {
namespace {

// Built at compile time, for the Modbus polynomial only.
constexpr lx::Crc16Table CRC_TABLE = lx::MakeReflectedCrc16Table(CRC16_MODBUS_POLYNOMIAL);

bool IsFunctionCode(std::uint8_t b) {
    // The exception bit is masked off, so an exception reply is found as a start too.
    const std::uint8_t f = static_cast<std::uint8_t>(b & ~EXCEPTION_FLAG);
    return f == FN_READ_HOLDING_REGISTERS || f == FN_WRITE_SINGLE_REGISTER || f == FN_WRITE_MULTIPLE_REGISTERS;
}

}  // namespace

std::uint16_t Crc16Modbus(const std::uint8_t* data, std::size_t length, std::uint16_t polynomial) {
    std::uint16_t crc = 0xFFFF;
    // A spectrum block is 4100 bytes: one table step per byte instead of eight.
    if (polynomial == CRC16_MODBUS_POLYNOMIAL) return lx::UpdateReflectedCrc16(CRC_TABLE, crc, data, length);
    // Bitwise path for any other polynomial: shift right and XOR in the polynomial whenever the
    // bit shifted out was 1.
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
    // Register and word go out high byte first; the CRC below goes low byte first.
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
    // Returns i with held[i+1] a function code, so held[i] stays as the address; when none is
    // found all but the last byte may go, so 5 bytes give 4.
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (IsFunctionCode(held[i + 1])) return i;
    return count - 1;
}

bool IsBlockStart(const std::uint8_t* held, std::size_t count) { return count >= 2 && IsFunctionCode(held[1]); }

lx::Status CheckReply(const std::uint8_t* reply, std::size_t length, std::uint8_t function) {
    if (length < 2 + CHECKSUM_LENGTH) return lx::Status::WrongReply;
    // Tested before the address and the CRC, so function | EXCEPTION_FLAG from any address reports
    // DeviceException without a checksum check.
    if (reply[1] == (function | EXCEPTION_FLAG)) return lx::Status::DeviceException;
    if (reply[0] != SLAVE_ADDRESS || reply[1] != function) return lx::Status::WrongReply;
    // The CRC covers everything but the last two bytes.
    const std::size_t body = length - CHECKSUM_LENGTH;
    const std::uint16_t crc = Crc16Modbus(reply, body);
    if (reply[body] != (crc & 0xFF) || reply[body + 1] != (crc >> 8)) return lx::Status::Checksum;
    return lx::Status::Ok;
}

}  // namespace lx9
