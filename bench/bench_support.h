// What the in-process benchmarks share: the reference loops they are
// measured against, sample data and a console sink that discards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lxbench {

using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint16_t, 256> MakeCrcTable(std::uint16_t reflectedPolynomial) {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ reflectedPolynomial)
                             : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

inline constexpr auto kKermitTable = MakeCrcTable(0x8408);
inline constexpr auto kModbusTable = MakeCrcTable(0xA001);

// The plain table-driven checksum loop: one lookup per byte.
inline std::uint16_t TableCrc(const std::array<std::uint16_t, 256>& table, std::uint16_t crc, const std::uint8_t* p,
                              std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ p[i]) & 0xFFu]);
    return crc;
}

// Spectrum-like samples below 60000, without a pattern a compiler could see.
inline std::vector<std::uint16_t> Samples(std::size_t n) {
    std::vector<std::uint16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::uint16_t>((i * 2654435761u >> 7) % 60000);
    return s;
}

inline Bytes PatternBytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return b;
}

// Console text is formatted by the library as always, then dropped here.
inline void DiscardConsole(void*, const char*, std::size_t, bool) {}

// Every request answered at once, in full, from a frame built beforehand.
struct InstantReply {
    const Bytes* reply = nullptr;
    std::size_t offset = 0;

    void Set(const Bytes* r) {
        reply = r;
        offset = 0;
    }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) {
        if (reply == nullptr) return 0;
        std::size_t n = reply->size() - offset;
        if (n > capacity) n = capacity;
        std::memcpy(buffer, reply->data() + offset, n);
        offset += n;
        return n;
    }
};

}  // namespace lxbench
