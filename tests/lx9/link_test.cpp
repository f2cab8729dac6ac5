// The register link on its own: the three exchanges, the block reader and its
// header search, the idle time-out, and a read function that misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_line.h"
#include "lx9/link.h"
#include "lx9_fixture.h"
#include "status_print.h"
#include "virtual_clock.h"

namespace {

using lx9test::BlockReply;
using lx9test::ExceptionReply;
using lx9test::StandardReply;
using lx9test::WithCrc;
using lxtest::Bytes;
using lxtest::Failed;
using lxtest::FakeLine;
using lxtest::FromHex;
using lxtest::Hex;
using lxtest::Received;
using lxtest::Status;

// The start of the next reply, which no exchange may take.
const Bytes kNextReply = FromHex("01 06 00 06");
// A delay after the request that leaves a quiet gap behind any reply of the
// tests before the next one comes.
constexpr std::uint64_t kAfterAGap = 10;
// Before each request the link reads once to discard stale input; on the
// fake line a read that finds nothing costs a millisecond.
constexpr std::uint64_t kDiscardReadMs = 1;

class LinkTest : public ::testing::Test {
protected:
    LinkTest() {
        link->Register(&FakeLine::Write, &FakeLine::Read);
        link->SetClock(&clock);
        line.SetResponder([this](const Bytes&) {
            for (const lx9test::Piece& p : answer) line.Queue(p.bytes, p.delayMs);
        });
    }

    std::string Data(std::int32_t n) const { return Hex(Bytes(link->ReplyData(), link->ReplyData() + n)); }
    // Takes whatever is left on the line, however late it comes.
    void Drain() {
        std::uint8_t scratch[64];
        while (line.Pending() > 0) {
            clock.Advance(1000);
            FakeLine::Read(scratch, sizeof scratch);
        }
    }
    bool RxBufferZero() const {
        const std::uint8_t* rx = link->GetRxBuffer();
        return std::all_of(rx, rx + lx9::RX_BUFFER_SIZE, [](std::uint8_t b) { return b == 0; });
    }

    lxtest::VirtualClock clock;
    FakeLine line{clock};
    std::unique_ptr<lx9::Link> link = std::make_unique<lx9::Link>();
    lx9test::Answer answer;  // what the line answers to every request
};

TEST_F(LinkTest, StandardReplyReadByteByByte) {
    answer = {{StandardReply(FromHex("00 00 43 b0 00 00 3f 00 00 00 c0 10 00 00 00 00"))}, {kNextReply}};
    EXPECT_EQ(link->ReadRegisters(lx9::REG_COEFFICIENTS, 8), Received(16));
    EXPECT_EQ(Hex(line.Writes().at(0)), "01 03 00 20 00 08 45 c6");
    EXPECT_EQ(Data(16), "00 00 43 b0 00 00 3f 00 00 00 c0 10 00 00 00 00");
    EXPECT_EQ(link->RxCount(), 21);
    EXPECT_EQ(line.LargestCapacitySinceWrite(), 1U);
    EXPECT_EQ(line.Pending(), kNextReply.size());
}

TEST_F(LinkTest, EchoReadByteByByte) {
    answer = {{FromHex("01 06 00 07 00 01 f9 cb")}, {kNextReply}};
    EXPECT_EQ(link->WriteRegister(lx9::REG_INIT_DONE, 1), Received(0));
    EXPECT_EQ(Hex(line.Writes().at(0)), "01 06 00 07 00 01 f9 cb");
    EXPECT_EQ(line.LargestCapacitySinceWrite(), 1U);
    EXPECT_EQ(line.Pending(), kNextReply.size());
}

// Every failure takes the bytes of the reply it was given and whatever
// follows them without a pause (the rest of a spoiled reply), never a reply
// that comes after the line fell quiet, and leaves RxBuffer zero: nothing of
// it passes for data.
TEST_F(LinkTest, FailedExchangesClearTheReplyArea) {
    Bytes badChecksum = StandardReply(FromHex("31 32 33 34"));
    badChecksum.back() ^= 0xFF;
    Bytes otherValue = FromHex("01 06 00 07 00 02");
    otherValue = WithCrc(otherValue);
    Bytes badEcho = FromHex("01 06 00 07 00 01 f9 cc");
    struct Case {
        const char* what;
        bool write;
        lx9test::Answer answer;
        lx::Result result;
    };
    const Case cases[] = {
        {"silence", false, {}, Failed(Status::Timeout)},
        {"truncated", false, {{FromHex("01 03 04 31 32")}}, Failed(Status::Timeout)},
        {"exception", false, {{ExceptionReply(0x03, 0x02)}, {kNextReply, kAfterAGap}}, Failed(Status::DeviceException)},
        {"another slave",
         false,
         {{StandardReply(FromHex("31 32 33 34"), 0x02)}, {kNextReply, kAfterAGap}},
         Failed(Status::WrongReply)},
        {"checksum", false, {{badChecksum}, {kNextReply, kAfterAGap}}, Failed(Status::Checksum)},
        {"write: silence", true, {}, Failed(Status::Timeout)},
        {"write: exception",
         true,
         {{ExceptionReply(0x06, 0x03)}, {kNextReply, kAfterAGap}},
         Failed(Status::DeviceException)},
        {"write: other value", true, {{otherValue}, {kNextReply, kAfterAGap}}, Failed(Status::WrongReply)},
        {"write: checksum", true, {{badEcho}, {kNextReply, kAfterAGap}}, Failed(Status::Checksum)},
        {"write: another slave",
         true,
         {{WithCrc(FromHex("02 06 00 07 00 01"))}, {kNextReply, kAfterAGap}},
         Failed(Status::WrongReply)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good reply first, so that a failure has something to clear.
        answer = {{StandardReply(FromHex("31 32 33 34"))}};
        ASSERT_EQ(link->ReadRegisters(lx9::REG_SERIAL, 0), Received(4));
        answer = c.answer;
        const std::uint64_t before = clock.Now();
        const lx::Result result =
            c.write ? link->WriteRegister(lx9::REG_INIT_DONE, 1) : link->ReadRegisters(lx9::REG_SERIAL, 0);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(RxBufferZero());
        EXPECT_EQ(link->RxCount(), 0);
        const bool leavesNext = c.answer.size() > 1;
        EXPECT_EQ(line.Pending(), leavesNext ? kNextReply.size() : 0U);
        // Only a reply that stops short waits out the idle time-out.
        const bool waited = c.result == Failed(Status::Timeout);
        EXPECT_EQ(clock.Now() - before > lx9::REPLY_IDLE_TIMEOUT_MS, waited);
        Drain();
    }
}

// The time-out is an idle time: it restarts with every byte, and for the
// spectrum it starts when the exposure is over.
TEST_F(LinkTest, IdleTimeOutBoundary) {
    const Bytes reply = StandardReply(FromHex("31 32 33 34"));
    const Bytes head(reply.begin(), reply.begin() + 4);
    const Bytes tail(reply.begin() + 4, reply.end());
    const Bytes block = BlockReply(FromHex("12 34"));
    struct Case {
        const char* what;
        bool spectrum;
        lx9test::Answer answer;
        bool ok;
    };
    const Case cases[] = {
        {"reply after 1000 ms", false, {{reply, 1000}}, true},
        {"reply after 1001 ms", false, {{reply, 1001}}, false},
        {"gap of 1000 ms inside", false, {{head, 900}, {tail, 1900}}, true},
        {"gap of 1001 ms inside", false, {{head, 900}, {tail, 1901}}, false},
        {"block 1000 ms after a 300 ms exposure", true, {{block, 1300}}, true},
        {"block 1001 ms after a 300 ms exposure", true, {{block, 1301}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer = c.answer;
        const lx::Result result = c.spectrum ? link->RequestSpectrum(300) : link->ReadRegisters(lx9::REG_SERIAL, 0);
        EXPECT_EQ(result, c.ok ? Received(c.spectrum ? 2 : 4) : Failed(Status::Timeout));
        Drain();
    }
}

// Bytes that never leave a 1 s gap cannot hold an exchange: the whole reply
// must be in by the deadline, 2 s plus 1 ms per byte awaited, counted from the
// request (from the end of the exposure for a spectrum).
TEST_F(LinkTest, ReplyDeadlineBoundary) {
    const Bytes reply = StandardReply(FromHex("31 32 33 34"));  // 9 bytes: 2009 ms
    const Bytes block = BlockReply(FromHex("12 34"));           // 8 bytes: 2008 ms
    // The bytes of `bytes` one by one, the first at `first` ms, then one every
    // `every` ms, the last at `last` ms.
    auto trickle = [](const Bytes& bytes, std::uint64_t first, std::uint64_t every, std::uint64_t last) {
        lx9test::Answer pieces;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) pieces.push_back({Bytes{bytes[i]}, first + i * every});
        pieces.push_back({Bytes{bytes.back()}, last});
        return pieces;
    };
    const Bytes noise(40, 0xFF);  // never the start of a reply
    struct Case {
        const char* what;
        bool spectrum;
        lx9test::Answer answer;
        bool ok;
        std::uint64_t endsAtMs;  // after the request, or after the exposure
    };
    const Case cases[] = {
        {"last byte at the deadline", false, trickle(reply, 200, 200, 2009), true, 2009},
        {"last byte 1 ms late", false, trickle(reply, 200, 200, 2010), false, 2010},
        {"block's last byte at the deadline", true, trickle(block, 200, 250, 2008), true, 2008},
        {"block's last byte 1 ms late", true, trickle(block, 200, 250, 2009), false, 2009},
        // Only the header is known to be awaited yet: 4 bytes, 2004 ms.
        {"a byte every 900 ms", false, trickle(reply, 900, 900, 8100), false, 2005},
        {"noise every 500 ms before a block", true, trickle(noise, 500, 500, 20000), false, 2005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t exposure = c.spectrum ? 300 : 0;
        answer = c.answer;
        for (lx9test::Piece& p : answer) p.delayMs += exposure;
        const lx::Result result = c.spectrum ? link->RequestSpectrum(300) : link->ReadRegisters(lx9::REG_SERIAL, 0);
        EXPECT_EQ(result, c.ok ? Received(c.spectrum ? 2 : 4) : Failed(Status::Timeout));
        EXPECT_EQ(clock.Now() - line.WriteTimes().back(), exposure + c.endsAtMs);
        Drain();
    }
}

TEST_F(LinkTest, SpectrumRequestWaitsTheExposureOnTheClock) {
    answer = {{BlockReply(FromHex("12 34 56 78"))}};
    const std::uint64_t start = clock.Now();
    EXPECT_EQ(link->RequestSpectrum(250), Received(4));
    EXPECT_EQ(Hex(line.Writes().at(0)), "01 03 01 00 10 00 49 f6");
    EXPECT_EQ(line.WriteTimes().at(0), start + kDiscardReadMs);
    EXPECT_EQ(clock.Slept(), 250U);
    EXPECT_EQ(clock.Now(), start + kDiscardReadMs + 250);  // the reply was there: no polling time
    EXPECT_EQ(Data(4), "12 34 56 78");
}

TEST_F(LinkTest, BlockReplyHeaderSearch) {
    const Bytes data = FromHex("12 34 56 78");
    Bytes slave7 = BlockReply(data);
    slave7[0] = 0x07;
    slave7 = WithCrc(Bytes(slave7.begin(), slave7.end() - 2));
    Bytes noisy = FromHex("ff");
    const Bytes block = BlockReply(data);
    noisy.insert(noisy.end(), block.begin(), block.end());
    Bytes lotsOfNoise = FromHex("00 ff 01 00 7e 7e 00");
    lotsOfNoise.insert(lotsOfNoise.end(), block.begin(), block.end());
    struct Case {
        const char* what;
        Bytes bytes;
        lx::Result result;
    };
    const Case cases[] = {
        {"clean", block, Received(4)},
        {"noise byte ff before", noisy, Received(4)},
        {"noise with a stray 01 before", lotsOfNoise, Received(4)},
        // Taken as a block without dropping a byte, then refused: not ours.
        {"from slave 7", slave7, Failed(Status::WrongReply)},
        {"exception", ExceptionReply(0x03, 0x04), Failed(Status::DeviceException)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer = {{c.bytes}, {kNextReply, kAfterAGap}};
        EXPECT_EQ(link->RequestSpectrum(0), c.result);
        if (c.result.Ok()) {
            EXPECT_EQ(Data(4), "12 34 56 78");
        }
        EXPECT_EQ(line.Pending(), kNextReply.size());
        Drain();
    }
}

// The block is taken whole, checksum included, in reads of at most 1024
// bytes that never reach into what follows it.
TEST_F(LinkTest, BlockReplyTakenToItsChecksum) {
    const Bytes data(4096, 0x5A);
    const Bytes block = BlockReply(data);
    const Bytes body(block.begin(), block.end() - 2);
    const Bytes checksum(block.end() - 2, block.end());
    answer = {{body}, {checksum, 500}, {kNextReply}};
    EXPECT_EQ(link->RequestSpectrum(0), Received(4096));
    EXPECT_EQ(link->RxCount(), 4102);
    EXPECT_EQ(line.LargestCapacitySinceWrite(), lx9::BLOCK_READ_CHUNK);
    EXPECT_EQ(line.Pending(), kNextReply.size());
}

TEST_F(LinkTest, BlockLengthLimit) {
    const Bytes largest = BlockReply(Bytes(8973, 0x11));
    answer = {{largest}};
    EXPECT_EQ(link->RequestSpectrum(0), Received(8973));
    EXPECT_EQ(link->RxCount(), 8979);

    answer = {{FromHex("01 03 23 0e")}};  // announces 8974 bytes
    EXPECT_EQ(link->RequestSpectrum(0), Failed(Status::Oversized));
    EXPECT_TRUE(RxBufferZero());
}

// Neither the header search nor the wait for quiet after it runs on with a
// line that never falls silent.
TEST_F(LinkTest, EndlessNoiseEndsTheHeaderSearch) {
    answer = {{Bytes(5 * lx9::RX_BUFFER_SIZE, 0xFF)}};
    EXPECT_EQ(link->RequestSpectrum(0), Failed(Status::WrongReply));
    EXPECT_GT(line.Pending(), 0U);
}

// A read function that claims more than it was offered is held to the
// capacity; one that returns a negative count delivered nothing.
std::int64_t OverclaimingRead(std::uint8_t* buffer, std::uint64_t capacity) {
    const std::int64_t got = FakeLine::Read(buffer, capacity);
    return got > 0 ? got + (std::int64_t{1} << 40) : got;
}
int g_calls = 0;
std::int64_t NegativeEveryOtherRead(std::uint8_t* buffer, std::uint64_t capacity) {
    if (++g_calls % 2 == 1) return -5;
    return FakeLine::Read(buffer, capacity);
}

TEST_F(LinkTest, MisbehavingReadFunction) {
    const Bytes data(4096, 0x33);
    for (SerialReadFn readFn : {&OverclaimingRead, &NegativeEveryOtherRead}) {
        link->Register(&FakeLine::Write, readFn);
        answer = {{StandardReply(FromHex("31 32 33 34"))}};
        EXPECT_EQ(link->ReadRegisters(lx9::REG_SERIAL, 0), Received(4));
        EXPECT_EQ(Data(4), "31 32 33 34");
        answer = {{BlockReply(data)}};
        EXPECT_EQ(link->RequestSpectrum(0), Received(4096));
        EXPECT_EQ(link->RxCount(), 4102);
    }
}

TEST_F(LinkTest, RefusedBeforeSending) {
    EXPECT_EQ(link->RequestSpectrum(-1), Failed(Status::BadArgument));
    link->Register(&FakeLine::Write, nullptr);
    const std::uint64_t start = clock.Now();
    EXPECT_EQ(link->ReadRegisters(lx9::REG_SERIAL, 0), Failed(Status::Timeout));
    EXPECT_EQ(link->WriteRegister(lx9::REG_INIT_DONE, 1), Failed(Status::Timeout));
    EXPECT_EQ(link->RequestSpectrum(10), Failed(Status::Timeout));
    EXPECT_TRUE(line.Writes().empty());
    EXPECT_EQ(clock.Now(), start);
}

}  // namespace
