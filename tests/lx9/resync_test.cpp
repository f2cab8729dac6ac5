// The link stays in step with the device: whatever a failed exchange left on
// the line (the rest of a spoiled reply, a reply that came too late, stray
// bytes) is never taken for the next reply. After a reply that fails its
// checks the link waits for the line to fall quiet; before a request it
// discards what is already waiting whenever some may be there (after trouble,
// after the line was left alone). Both clean-ups are bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lx9/link.h"
#include "lx9_fixture.h"
#include "status_print.h"

namespace {

using lx9test::Answer;
using lx9test::BlockReply;
using lx9test::Lx9Test;
using lx9test::SpectrumData;
using lx9test::StandardReply;
using lxtest::Bytes;
using lxtest::Failed;
using lxtest::FromHex;
using lxtest::Hex;
using lxtest::Received;
using lxtest::Status;

Bytes Spoiled(Bytes reply) {
    reply.back() ^= 0xFF;
    return reply;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A block reply's header announcing 0xFFFF bytes, then the rest of a real
// block trickling in, a kilobyte per millisecond, as a spoiled length field
// leaves it on the line.
Answer OversizedBlockStillArriving() {
    const Bytes block = BlockReply(SpectrumData(std::vector<std::uint16_t>(2048, 0x0101)));
    Answer answer{{FromHex("01 03 ff ff")}};
    for (std::size_t at = 4; at < block.size(); at += 1024)
        answer.push_back({Bytes(block.begin() + static_cast<long>(at),
                                block.begin() + static_cast<long>(std::min(at + 1024, block.size()))),
                          1 + at / 1024});
    return answer;
}

struct Case {
    const char* what;
    bool spectrum;  // the two exchanges are spectrum reads, else register reads
    Answer first;   // the device's answer to the first request
    lx::Result firstResult;
    std::uint64_t hostPauseMs;  // the host's own pause between the two calls
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class ResyncTest : public Lx9Test, public ::testing::WithParamInterface<Case> {};

TEST_P(ResyncTest, NextExchangeGetsItsOwnReply) {
    const Case& c = GetParam();
    Register();
    device.Standard("1234", "LX9A", lx9test::kCalibration);
    device.SpectrumFrom([](std::int32_t) { return std::vector<std::uint16_t>(2048, 0x0202); });
    const std::uint16_t firstRegister = c.spectrum ? lx9::REG_SPECTRUM : lx9::REG_SERIAL;
    device.Script(firstRegister, {c.first});

    lx9::Link& link = ctx.link;
    const std::uint64_t start = clock.Now();
    EXPECT_EQ(c.spectrum ? link.RequestSpectrum(0) : link.ReadRegisters(lx9::REG_SERIAL, 0), c.firstResult);
    // Bounded: the idle time-out, or the wait for quiet.
    EXPECT_LE(clock.Now() - start, lx9::REPLY_IDLE_TIMEOUT_MS + lx9::QUIET_BOUND_MS + 2);
    clock.Advance(c.hostPauseMs);

    if (c.spectrum) {
        ASSERT_EQ(link.RequestSpectrum(0), Received(4096));
        EXPECT_EQ(Hex(Bytes(link.ReplyData(), link.ReplyData() + 4)), "02 02 02 02");
    } else {
        ASSERT_EQ(link.ReadRegisters(lx9::REG_NAME, 0), Received(4));
        EXPECT_EQ(Hex(Bytes(link.ReplyData(), link.ReplyData() + 4)), Hex(Bytes{'L', 'X', '9', 'A'}));
    }
    EXPECT_EQ(line.Pending(), 0U);
}

const Bytes kSerialReply = StandardReply(FromHex("31 32 33 34"));

const Case kCases[] = {
    {"checksum spoiled, the rest of the frame right behind",
     false,
     {{Spoiled(kSerialReply)}, {FromHex("31 32 33 34 00 00"), 1}},
     Failed(Status::Checksum),
     0},
    {"reply from another slave, more bytes after it",
     false,
     {{StandardReply(FromHex("31 32 33 34"), 0x02)}, {FromHex("01 03 04"), 1}},
     Failed(Status::WrongReply),
     0},
    {"exception reply followed by stray bytes",
     false,
     {{lx9test::ExceptionReply(0x03, 0x04)}, {FromHex("55 aa 01 03"), 1}},
     Failed(Status::DeviceException),
     0},
    {"reply later than the time-out, there before the next request",
     false,
     {{kSerialReply, lx9::REPLY_IDLE_TIMEOUT_MS + 200}},
     Failed(Status::Timeout),
     500},
    {"reply cut short, its rest arriving after the time-out",
     false,
     {{Bytes(kSerialReply.begin(), kSerialReply.begin() + 4)},
      {Bytes(kSerialReply.begin() + 4, kSerialReply.end()), lx9::REPLY_IDLE_TIMEOUT_MS + 300}},
     Failed(Status::Timeout),
     500},
    {"good reply with noise behind it, the line then left alone",
     false,
     {{Concat(kSerialReply, FromHex("ff 01 03"))}},
     Received(4),
     lx9::LINE_LEFT_ALONE_MS},
    {"block announcing 0xFFFF bytes while the block still arrives", true, OversizedBlockStillArriving(),
     Failed(Status::Oversized), 0},
    {"block with a spoiled checksum, then stray bytes",
     true,
     {{Spoiled(BlockReply(SpectrumData(std::vector<std::uint16_t>(2048, 7))))}, {FromHex("01 03 10 00"), 1}},
     Failed(Status::Checksum),
     0},
};

INSTANTIATE_TEST_SUITE_P(Lx9, ResyncTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

// Between exchanges that follow each other without trouble the link does not
// look for stale input (that read would cost the host's wait for a first byte
// on every request). Noise behind a good reply then spoils the next exchange:
// it fails, and takes nothing of the noise for data; the one after gets its
// own reply.
TEST_F(Lx9Test, NoiseBehindAGoodReplyFailsOnlyTheNextExchange) {
    Register();
    device.Standard("1234", "LX9A", lx9test::kCalibration);
    device.Script(lx9::REG_SERIAL, {{{Concat(kSerialReply, FromHex("ff 01 03"))}}});
    lx9::Link& link = ctx.link;
    ASSERT_EQ(link.ReadRegisters(lx9::REG_SERIAL, 0), Received(4));
    EXPECT_EQ(link.ReadRegisters(lx9::REG_NAME, 0), Failed(Status::WrongReply));
    ASSERT_EQ(link.ReadRegisters(lx9::REG_NAME, 0), Received(4));
    EXPECT_EQ(Hex(Bytes(link.ReplyData(), link.ReplyData() + 4)), Hex(Bytes{'L', 'X', '9', 'A'}));
    EXPECT_EQ(line.Pending(), 0U);
}

TEST_F(Lx9Test, WaitForQuietEndsOnALineThatNeverFallsQuiet) {
    Register();
    // A spoiled reply, then a byte every millisecond for ten seconds.
    Answer chatter{{Spoiled(kSerialReply)}};
    for (int i = 0; i < 10000; ++i) chatter.push_back({{0x5A}, static_cast<std::uint64_t>(i + 1)});
    device.Script(lx9::REG_SERIAL, {chatter});
    const std::uint64_t start = clock.Now();
    EXPECT_EQ(ctx.link.ReadRegisters(lx9::REG_SERIAL, 0), Failed(Status::Checksum));
    EXPECT_LE(clock.Now() - start, 1 + lx9::QUIET_BOUND_MS + 2);
    EXPECT_GT(line.Pending(), 0U);
}

}  // namespace
