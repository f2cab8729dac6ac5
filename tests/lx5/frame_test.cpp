// The frame codec on its own: building, checking, resynchronising, checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_line.h"
#include "lx5/frame.h"

namespace {

using lxtest::Bytes;
using lxtest::FromHex;
using lxtest::Hex;

// Empty and all-zero data give 0; the last case is the exposure payload for 200, whose 4a 44 the
// acquisition tests expect on the wire.
TEST(Crc16, KnownValues) {
    struct Case {
        Bytes data;
        std::uint16_t crc;
    };
    const std::string digits = "123456789";
    const Case cases[] = {
        {{}, 0x0000},
        {{0x00}, 0x0000},
        {{0x00, 0x00, 0x00}, 0x0000},
        {{0x01}, 0x1189},
        {Bytes(digits.begin(), digits.end()), 0x2189},
        {{0x00, 0x00, 0x00, 0xC8}, 0x4A44},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lx5::Crc16(c.data.data(), static_cast<std::uint16_t>(c.data.size())), c.crc) << Hex(c.data);
}

// A frame is 55 aa, the command, a two-byte big-endian length, the payload and two checksum bytes,
// 7 bytes plus the payload; 0xCC filler catches a write past the end.
TEST(BuildFrame, WritesSyncCommandLengthPayloadChecksum) {
    struct Case {
        std::uint8_t command;
        Bytes payload;
        const char* frame;
    };
    const Case cases[] = {
        {0x50, {0x00}, "55 aa 50 00 01 00 00 00"}, {0x55, {0x01}, "55 aa 55 00 01 01 11 89"},
        {0x61, {0x00}, "55 aa 61 00 01 00 00 00"}, {0x51, {0x00, 0x00, 0x00, 0xC8}, "55 aa 51 00 04 00 00 00 c8 4a 44"},
        {0x58, {}, "55 aa 58 00 00 00 00"},
    };
    for (const Case& c : cases) {
        std::uint8_t out[64];
        std::memset(out, 0xCC, sizeof out);
        const auto n = lx5::BuildFrame(c.command, static_cast<std::uint16_t>(c.payload.size()),
                                       c.payload.empty() ? nullptr : c.payload.data(), out);
        ASSERT_EQ(n, static_cast<std::int32_t>(c.payload.size()) + 7);
        EXPECT_EQ(Hex(Bytes(out, out + n)), c.frame);
        EXPECT_EQ(out[n], 0xCC) << "wrote past the frame";
    }
}

// A null output, or a null payload with a length of 1, returns -1 and leaves the output untouched.
TEST(BuildFrame, RefusesNullPointers) {
    std::uint8_t out[16] = {};
    const std::uint8_t payload[1] = {1};
    EXPECT_EQ(lx5::BuildFrame(0x50, 1, payload, nullptr), -1);
    EXPECT_EQ(lx5::BuildFrame(0x50, 1, nullptr, out), -1);
    EXPECT_EQ(out[0], 0) << "nothing written on failure";
}

// The cases show the order of checks: sync, command, length, checksum; a reply command 0x40 fails
// as ERR_COMMAND whatever its length, ee ee passes as a checksum, and an empty payload with 00 00
// gives 0.
TEST(ParseReply, ChecksInOrderAndMovesPayload) {
    struct Case {
        const char* name;
        const char* held;
        std::uint8_t expected;
        std::int32_t result;
        const char* payload;  // what lies at the start of the buffer afterwards
    };
    const Case cases[] = {
        {"good frame", "55 aa 57 00 04 00 00 04 00 67 60", 0x57, 4, "00 00 04 00"},
        {"checksum waiver", "55 aa 50 00 02 41 42 ee ee", 0x50, 2, "41 42"},
        {"bad checksum, empty payload", "55 aa 50 00 00 00 01", 0x50, lx5::ERR_CRC, "55 aa 50 00 00 00 01"},
        {"empty payload", "55 aa 51 00 00 00 00", 0x51, 0, "55 aa 51 00 00 00 00"},
        {"wrong sync", "55 ab 50 00 00 00 00", 0x50, lx5::ERR_HEADER, "55 ab 50 00 00 00 00"},
        {"other command", "55 aa 51 00 00 00 00", 0x50, lx5::ERR_COMMAND, "55 aa 51 00 00 00 00"},
        {"busy whatever its length", "55 aa 40 ff ff", 0x50, lx5::ERR_COMMAND, "55 aa 40 ff ff"},
        {"five bytes, length 0", "55 aa 50 00 00", 0x50, lx5::ERR_LENGTH, "55 aa 50 00 00"},
        {"length beyond held", "55 aa 50 00 05 01 02 03", 0x50, lx5::ERR_LENGTH, "55 aa 50 00 05 01 02 03"},
        {"trailing bytes ignored", "55 aa 50 00 04 01 02 03 04 ee ee 01 02 03 04 05 06 07 08 09", 0x50, 4,
         "01 02 03 04"},
    };
    for (const Case& c : cases) {
        Bytes buffer = FromHex(c.held);
        const Bytes before = buffer;
        // Input and output share one buffer, so the payload is moved down over the header it came
        // with.
        const auto r =
            lx5::ParseReply(buffer.data(), static_cast<std::uint16_t>(buffer.size()), c.expected, buffer.data());
        EXPECT_EQ(r, c.result) << c.name;
        const Bytes payload = FromHex(c.payload);
        EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(payload.size()))), Hex(payload))
            << c.name;
        // Only the first r bytes are rewritten; failures and empty payloads leave the buffer
        // whole.
        if (r > 0) {
            // Bytes after the moved payload stay as they were.
            EXPECT_EQ(Hex(Bytes(buffer.begin() + r, buffer.end())), Hex(Bytes(before.begin() + r, before.end())))
                << c.name;
        }
    }
}

TEST(ParseReply, NullArguments) {
    std::uint8_t buf[8] = {};
    // Either null pointer gives ERR_ARGUMENT.
    EXPECT_EQ(lx5::ParseReply(nullptr, 8, 0x50, buf), lx5::ERR_ARGUMENT);
    EXPECT_EQ(lx5::ParseReply(buf, 8, 0x50, nullptr), lx5::ERR_ARGUMENT);
}

// Returns how many bytes remain from the first sync onward, moved to the front; without a sync the
// held bytes are zeroed and 0 is returned.
TEST(ResyncFrame, DropsBytesBeforeSync) {
    struct Case {
        const char* name;
        const char* held;
        std::int32_t result;
        const char* front;
    };
    const Case cases[] = {
        {"noise then sync", "12 55 aa 50 00", 4, "55 aa 50 00"},
        {"already at front", "55 aa 50 00 01", 5, "55 aa 50 00 01"},
        {"no sync anywhere", "00 11 22 33 44", 0, "00 00 00 00 00"},
        // A lone 0x55 at the end may be the frame's first byte: keep it.
        {"sync byte last", "00 11 22 33 55", 1, "55"},
        {"only a sync byte and noise", "55 55", 1, "55"},
        {"single byte", "37", 1, "37"},
        {"no bytes", "", 0, ""},
    };
    for (const Case& c : cases) {
        Bytes buffer = FromHex(c.held);
        const auto count = static_cast<std::uint16_t>(buffer.size());
        // The count excludes the 0xCC, so the empty case still passes a real pointer.
        buffer.push_back(0xCC);  // never a null buffer, even for no bytes
        const auto r = lx5::ResyncFrame(buffer.data(), count);
        EXPECT_EQ(r, c.result) << c.name;
        const Bytes front = FromHex(c.front);
        EXPECT_EQ(Hex(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(front.size()))), Hex(front)) << c.name;
    }
    // A null buffer gives ERR_ARGUMENT even with a count.
    EXPECT_EQ(lx5::ResyncFrame(nullptr, 3), lx5::ERR_ARGUMENT);
}

}  // namespace
