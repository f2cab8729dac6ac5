// The Modbus RTU codec: checksum, requests, block-start search, reply checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_line.h"
#include "lx9_fixture.h"
#include "lx9/modbus.h"
#include "status_print.h"

namespace {

using lxtest::Bytes;
using lxtest::FromHex;
using lxtest::Hex;
using lxtest::Status;

TEST(Crc16Modbus, PublishedCheckValue) {
    const std::string digits = "123456789";
    // Empty input leaves the register at its initial value 0xFFFF.
    EXPECT_EQ(lx9::Crc16Modbus(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0x4B37);
    EXPECT_EQ(lx9::Crc16Modbus(nullptr, 0), 0xFFFF);
    // Another polynomial takes the bitwise path: reflected 0x1021 from
    // 0xFFFF is the published CRC-16/MCRF4XX.
    EXPECT_EQ(lx9::Crc16Modbus(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size(), 0x8408), 0x6F91);
}

// Each request is address 01, function, register and word high byte first, then the checksum low
// byte first: exposure 0xFFFF gives 01 06 00 06 ff ff 68 7b.
TEST(BuildRequest, EveryRequestTheLibrarySends) {
    struct Case {
        std::uint8_t function;
        std::uint16_t reg;
        std::uint16_t word;
        const char* bytes;
    };
    const Case cases[] = {
        {0x03, lx9::REG_SERIAL, 0, "01 03 00 40 00 00 44 1e"},
        {0x03, lx9::REG_NAME, 0, "01 03 00 50 00 00 45 db"},
        {0x03, lx9::REG_COEFFICIENTS, 8, "01 03 00 20 00 08 45 c6"},
        {0x06, lx9::REG_INIT_DONE, 1, "01 06 00 07 00 01 f9 cb"},
        {0x06, lx9::REG_EXPOSURE, 200, "01 06 00 06 00 c8 68 5d"},
        {0x06, lx9::REG_EXPOSURE, 10, "01 06 00 06 00 0a e9 cc"},
        {0x06, lx9::REG_EXPOSURE, 0xFFFF, "01 06 00 06 ff ff 68 7b"},
        {0x03, lx9::REG_SPECTRUM, 0x1000, "01 03 01 00 10 00 49 f6"},
    };
    for (const Case& c : cases) {
        // The buffer is exactly REQUEST_LENGTH long, and BuildRequest must report that it filled
        // all of it.
        Bytes out(lx9::REQUEST_LENGTH);
        EXPECT_EQ(lx9::BuildRequest(c.function, c.reg, c.word, out.data()), lx9::REQUEST_LENGTH);
        EXPECT_EQ(Hex(out), c.bytes);
    }
}

// BlockStartOffset counts the leading bytes that cannot begin a block reply; IsBlockStart then
// judges what remains. In these cases a last byte with nothing after it is kept, since it may be
// the address: ff 01 drops one byte, ff ff ff drops two.
TEST(BlockStart, DropsWhatCannotBeginABlockReply) {
    struct Case {
        const char* held;
        std::size_t drop;
        bool start;  // after the drop
    };
    const Case cases[] = {
        {"01 03", 0, true},           {"01 83", 0, true},                          // an exception reply
        {"07 03", 0, true},                                                        // any byte ahead of a function code
        {"ff 10", 0, true},           {"ff 86", 0, true},    {"ff 01", 1, false},  // 01 may be the address: keep it
        {"ff 01 03", 1, true},        {"ff ff 03", 1, true}, {"ff ff ff", 2, false},
        {"01 01 03", 1, true},  // a stray 01 ahead of the reply
        {"00 ff 01 00 7e", 4, false},
    };
    for (const Case& c : cases) {
        const Bytes held = FromHex(c.held);
        // Applied to raw received bytes, so a stray 01 followed by a byte that is no function code
        // (01 00) is dropped too, as in 00 ff 01 00 7e.
        const std::size_t drop = lx9::BlockStartOffset(held.data(), held.size());
        EXPECT_EQ(drop, c.drop) << c.held;
        EXPECT_EQ(lx9::IsBlockStart(held.data() + drop, held.size() - drop), c.start) << c.held;
    }
}

TEST(CheckReply, AddressFunctionChecksum) {
    using lx9test::ExceptionReply;
    using lx9test::StandardReply;
    Bytes corrupted = StandardReply(FromHex("31 32 33 34"));
    // Index 4 is the second data byte, 0x32, which becomes 0x33 while the checksum stays the same.
    corrupted[4] ^= 0x01;
    struct Case {
        const char* what;
        Bytes reply;
        Status result;
    };
    const Case cases[] = {
        {"good", StandardReply(FromHex("31 32 33 34")), Status::Ok},
        {"another slave", StandardReply(FromHex("31 32 33 34"), 0x02), Status::WrongReply},
        {"another function", StandardReply(FromHex("31 32 33 34"), 0x01, 0x04), Status::WrongReply},
        {"exception", ExceptionReply(0x03, 0x02), Status::DeviceException},
        {"checksum", corrupted, Status::Checksum},
        {"too short", FromHex("01 03 00"), Status::WrongReply},
    };
    // The expected function is 03, so a reply with function 04 is WrongReply, 83 is
    // DeviceException, and a three-byte frame is refused as WrongReply before any checksum test.
    for (const Case& c : cases) EXPECT_EQ(lx9::CheckReply(c.reply.data(), c.reply.size(), 0x03), c.result) << c.what;
}

}  // namespace
