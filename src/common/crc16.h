// The table-driven step of a reflected CRC-16 (both wire formats use one):
// the eight shift-and-XOR steps of every byte value done ahead, at compile
// time, for the reflected form of `polynomial`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lx {

using Crc16Table = std::array<std::uint16_t, 256>;

constexpr Crc16Table MakeReflectedCrc16Table(std::uint16_t polynomial) {
    Crc16Table table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ polynomial)
                                  : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

// Runs `length` bytes through the register `crc`, one table step a byte.
inline std::uint16_t UpdateReflectedCrc16(const Crc16Table& table, std::uint16_t crc, const std::uint8_t* data,
                                          std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFFU]);
    return crc;
}

}  // namespace lx
