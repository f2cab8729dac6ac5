// The link's transactions against a scripted device on a virtual clock:
// what goes on the line, what the console shows, what comes back.
#include <gtest/gtest.h>

#include <string>

#include "lx5_fixture.h"
#include "status_print.h"

namespace {

using namespace lxtest;

// These tests check the link's transactions against a scripted device and read the results from
// three places: the bytes written on the fake line, the captured console text and the returned
// result. Timing is measured on the virtual clock, so retries and timeouts are checked to the
// millisecond without real waits. The generic Transact resends the request on every second
// attempt. TransactSpectrum resends it on every fifth attempt and waits longer when the exposure
// is longer. QueryUntimed makes a single attempt. Because the fixture is reused within a test,
// console.Take and line.ClearWrites separate one transaction's output from the next.
constexpr const char* kRetry = "warning  try %d times: date not enough,try again!!\n";

// Formats the retry warning exactly as the link prints it, keeping the text's own spelling, so
// console output can be compared character for character.
std::string Warning(int i) {
    char buf[80];
    std::snprintf(buf, sizeof buf, kRetry, i);
    return buf;
}

class LinkTest : public Lx5Test {
protected:
    LinkTest() { Register(); }
    // A reference to the context's link, so each test talks to the same object the C interface
    // uses.
    lx5::Link& link = ctx.link;
    // Exposure 200 as four big-endian bytes, the payload of each CMD_SET_EXPOSURE request below.
    const Bytes exposure200 = {0x00, 0x00, 0x00, 0xC8};
};

TEST_F(LinkTest, QueryUntimedSendsZeroPayloadAndMovesReplyToFront) {
    const Bytes reply = Lx5Frame(lx5::CMD_GET_IDENTITY, {'A', 'B', 'C'});
    device.Script(lx5::CMD_GET_IDENTITY, {{{reply}}});
    EXPECT_EQ(link.QueryUntimed(lx5::CMD_GET_IDENTITY), Received(3));
    // The request carries a length of 1 and one zero byte as payload, followed by its two checksum
    // bytes.
    EXPECT_EQ(WritesHex(), (std::vector<std::string>{"55 aa 50 00 01 00 00 00"}));
    EXPECT_EQ(console.Text(), DumpLine(reply));
    // Only the three payload bytes are compared; the sync bytes, header and checksum are no longer
    // at the front of the buffer.
    EXPECT_EQ(Hex(Bytes(link.GetRxBuffer(), link.GetRxBuffer() + 3)), "41 42 43");
}

TEST_F(LinkTest, TransactAnsweredAtOncePrintsOnlyTheDump) {
    const Bytes ack = Lx5Frame(lx5::CMD_SET_EXPOSURE, {0x00});
    device.Script(lx5::CMD_SET_EXPOSURE, {{{ack}}});
    EXPECT_EQ(link.Transact(lx5::CMD_SET_EXPOSURE, exposure200.data(), 4), Received(1));
    // Frame layout: 55 aa sync, command 0x51, length 00 04, payload 00 00 00 c8 (that is, 200),
    // then checksum 4a 44.
    EXPECT_EQ(WritesHex(), (std::vector<std::string>{"55 aa 51 00 04 00 00 00 c8 4a 44"}));
    EXPECT_EQ(console.Text(), DumpLine(ack));
}

TEST_F(LinkTest, FirstAttemptTimesOutSecondSucceeds) {
    const Bytes ack = Lx5Frame(lx5::CMD_SET_EXPOSURE, {0x00});
    // The first answer is empty, so the device stays silent for attempt 0 and replies on the
    // resend.
    device.Script(lx5::CMD_SET_EXPOSURE, {{}, {{ack}}});
    EXPECT_EQ(link.Transact(lx5::CMD_SET_EXPOSURE, exposure200.data(), 4), Received(1));
    EXPECT_EQ(line.Writes().size(), 2u);
    // A resend repeats the original request byte for byte.
    EXPECT_EQ(line.Writes()[0], line.Writes()[1]);
    EXPECT_EQ(console.Text(), "send command again\n" + Warning(0) + DumpLine(ack));
}

TEST_F(LinkTest, SilentDeviceGenericTransaction) {
    const std::uint64_t start = clock.Now();
    EXPECT_EQ(link.Transact(lx5::CMD_SET_EXPOSURE, exposure200.data(), 4), Failed(Status::Timeout));
    std::string expected;
    // The resend notice comes before warnings 0, 2, 4, 6 and 8, so the line sees the first send
    // plus five resends: six writes.
    for (int i = 0; i < 10; ++i) expected += (i % 2 == 0 ? "send command again\n" : "") + Warning(i);
    expected += "ERROR date not enough,retunr !!\n";
    EXPECT_EQ(console.Text(), expected);
    EXPECT_EQ(line.Writes().size(), 6u);
    // Ten attempts of just over one second each.
    const std::uint64_t elapsed = clock.Now() - start;
    // Each attempt lasts just over 1000 ms, so ten attempts take between 10010 and 10100 ms.
    EXPECT_GT(elapsed, 10u * 1001u);
    EXPECT_LT(elapsed, 10u * 1010u);
    // Resends go out at the start of attempts 1, 3, 5, 7, 9.
    EXPECT_NEAR(static_cast<double>(line.WriteTimes()[1] - start), 1002.0, 3.0);
}

TEST_F(LinkTest, SilentDeviceSpectrumTransaction) {
    const std::uint64_t start = clock.Now();
    EXPECT_EQ(link.TransactSpectrum(0), Failed(Status::Timeout));
    std::string expected;
    // The spectrum transaction resends only before warnings 0 and 5, so the line sees one send and
    // two resends.
    for (int i = 0; i < 10; ++i) expected += (i % 5 == 0 ? "send command again\n" : "") + Warning(i);
    EXPECT_EQ(console.Text(), expected);
    EXPECT_EQ(WritesHex(), std::vector<std::string>(3, "55 aa 61 00 01 00 00 00"));
    const std::uint64_t elapsed = clock.Now() - start;
    // With exposure 0 each attempt waits 2 * 0 + 2000 ms, so ten attempts take just over 20 s.
    EXPECT_GT(elapsed, 10u * 2001u);
    EXPECT_LT(elapsed, 10u * 2010u);
}

TEST_F(LinkTest, SpectrumTimeoutGrowsWithExposure) {
    // 2 * 1000 + 2000 ms per attempt: a reply 3.5 s late is still taken.
    const Bytes reply = Lx5Frame(lx5::CMD_GET_SPECTRUM, {1, 2});
    // The answer is delayed by 3500 ms, which exceeds the 2000 ms wait that exposure 0 would give.
    device.Script(lx5::CMD_GET_SPECTRUM, {{{reply, 3500}}});
    EXPECT_EQ(link.TransactSpectrum(1000), Received(2));
    EXPECT_EQ(console.Text(), DumpLine(reply));
}

TEST_F(LinkTest, BusyReplyIsRetriedByTransactAndFailsUntimedQuery) {
    const Bytes busy = Lx5Frame(lx5::CMD_BUSY, {0x00});
    const Bytes ack = Lx5Frame(lx5::CMD_SHUTTER_MODE0, {0x00});
    device.Script(lx5::CMD_SHUTTER_MODE0, {{{busy}}, {{ack}}});
    const std::uint8_t one = 1;
    EXPECT_EQ(link.Transact(lx5::CMD_SHUTTER_MODE0, &one, 1), Received(1));
    // A busy reply makes Transact warn and resend instead of failing. The busy frame itself is not
    // dumped; only the later acknowledgement is.
    EXPECT_EQ(console.Take(), "warning: sensor busy\nsend command again\n" + Warning(0) + DumpLine(ack));

    device.Script(lx5::CMD_GET_IDENTITY, {{{busy}}});
    // QueryUntimed does not retry, so a busy frame counts as a wrong reply, and the frame is
    // dumped before the call fails.
    EXPECT_EQ(link.QueryUntimed(lx5::CMD_GET_IDENTITY), Failed(Status::WrongReply));
    EXPECT_EQ(console.Take(), DumpLine(busy));
}

TEST_F(LinkTest, WrongChecksumEndsTransactButIsRetriedForSpectrum) {
    const Bytes bad = Lx5FrameWithChecksum(lx5::CMD_SET_EXPOSURE, {0x00}, 0x12, 0x34);
    device.Script(lx5::CMD_SET_EXPOSURE, {{{bad}}});
    EXPECT_EQ(link.Transact(lx5::CMD_SET_EXPOSURE, exposure200.data(), 4), Failed(Status::Checksum));
    // A checksum failure ends Transact after the first send, with no resend.
    EXPECT_EQ(line.Writes().size(), 1u);
    EXPECT_EQ(console.Take(), DumpLine(bad));

    const Bytes badSpectrum = Lx5FrameWithChecksum(lx5::CMD_GET_SPECTRUM, {1, 2}, 0x12, 0x34);
    const Bytes good = Lx5Frame(lx5::CMD_GET_SPECTRUM, {1, 2});
    device.Script(lx5::CMD_GET_SPECTRUM, {{{badSpectrum}}, {{good}}});
    EXPECT_EQ(link.TransactSpectrum(0), Received(2));
    // The spectrum path dumps the bad frame, resends and accepts the good frame on attempt 1.
    EXPECT_EQ(console.Take(), DumpLine(badSpectrum) + "send command again\n" + Warning(0) + DumpLine(good));
}

TEST_F(LinkTest, ChecksumWaiverAccepted) {
    // The checksum bytes 0xEE 0xEE stand where the computed checksum should be, and the query
    // still accepts the frame.
    const Bytes waived = Lx5FrameWithChecksum(lx5::CMD_GET_IDENTITY, {'Z', 'Z'}, 0xEE, 0xEE);
    device.Script(lx5::CMD_GET_IDENTITY, {{{waived}}});
    EXPECT_EQ(link.QueryUntimed(lx5::CMD_GET_IDENTITY), Received(2));
}

// Noise before the frame, and frames that trickle in, are received within
// the same attempt.
TEST_F(LinkTest, NoiseAndTrickleReceivedInOneAttempt) {
    struct Case {
        const char* name;
        Bytes noise;
        std::size_t chunk;
    };
    const Case cases[] = {
        {"noise before sync", {0x12, 0x34, 0x56}, 0},
        {"noise ending in a lone 55", {0x00, 0x55}, 0},
        {"noise of 55s", {0x55, 0x55, 0x55}, 0},
        {"one byte per read", {}, 1},
        {"noise then one byte per read", {0x01, 0x02, 0x03, 0x04}, 1},
        {"two bytes per read", {0x09}, 2},
        {"noise and three bytes per read", {0x77, 0x55}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line is shared across cases, so the read chunk size and the record of writes are
        // reset for each one.
        line.SetMaxChunk(c.chunk);
        const Bytes frame = Lx5Frame(lx5::CMD_SET_EXPOSURE, {0x00, 0x01});
        Bytes sent = c.noise;
        sent.insert(sent.end(), frame.begin(), frame.end());
        device.Script(lx5::CMD_SET_EXPOSURE, {{{sent}}});
        line.ClearWrites();
        EXPECT_EQ(link.Transact(lx5::CMD_SET_EXPOSURE, exposure200.data(), 4), Received(2));
        // A single write shows the frame was found in the first attempt, after the noise was
        // skipped.
        EXPECT_EQ(line.Writes().size(), 1u);
        // Only the frame is dumped, never the noise in front of it.
        EXPECT_EQ(console.Take(), DumpLine(frame));
    }
}

TEST_F(LinkTest, DumpShowsAtMostFiftyBytes) {
    // 100 payload bytes make a 107-byte frame.
    const Bytes longReply = Lx5Frame(lx5::CMD_GET_SPECTRUM, Bytes(100, 0xAB));
    device.Script(lx5::CMD_GET_SPECTRUM, {{{longReply}}});
    EXPECT_EQ(link.TransactSpectrum(0), Received(100));
    const std::string text = console.Take();
    EXPECT_EQ(text, DumpLine(Bytes(longReply.begin(), longReply.begin() + 50)));
    // 50 bytes at three characters each ("ab ") plus the closing newline.
    EXPECT_EQ(text.size(), std::string("Data from sensor: ").size() + 150 + 1);

    const Bytes nine = Lx5Frame(lx5::CMD_GET_IDENTITY, {1, 2});
    device.Script(lx5::CMD_GET_IDENTITY, {{{nine}}});
    link.QueryUntimed(lx5::CMD_GET_IDENTITY);
    // A nine-byte frame (five header bytes, two payload bytes, two checksum bytes) is dumped in
    // full, checksum included.
    EXPECT_EQ(console.Take(), "Data from sensor: 55 aa 50 00 02 01 02 " + Hex({nine[7], nine[8]}) + " \n");
}

TEST_F(LinkTest, DeadlineIsStrictlyGreaterAndAppliesToTheCompletingRead) {
    // The receive pauses 1 ms, then starts its clock. A frame whose last
    // piece is readable exactly 1000 ms after that start is taken; one ms
    // later the attempt has failed even though the frame is whole.
    const Bytes ack = Lx5Frame(lx5::CMD_SET_EXPOSURE, {0x00});
    const Bytes head(ack.begin(), ack.begin() + 5);
    const Bytes tail(ack.begin() + 5, ack.end());
    // The head arrives at once and the tail after 1001 ms, counted from the end of the 1 ms pause.
    device.Script(lx5::CMD_SET_EXPOSURE, {{{head}, {tail, 1001}}});
    EXPECT_EQ(link.Transact(lx5::CMD_SET_EXPOSURE, exposure200.data(), 4), Received(1));
    EXPECT_EQ(console.Take(), DumpLine(ack));

    device.Script(lx5::CMD_SET_EXPOSURE, {{{head}, {tail, 1002}}, {{ack}}});
    EXPECT_EQ(link.Transact(lx5::CMD_SET_EXPOSURE, exposure200.data(), 4), Received(1));
    const std::string text = console.Take();
    // With the tail 1 ms later, attempt 0 fails. The output must begin with the resend notice and
    // warning 0, whatever comes after.
    EXPECT_EQ(text.rfind("send command again\n" + Warning(0), 0), 0u) << text;
}

TEST_F(LinkTest, NothingRegisteredBehavesAsSilentDevice) {
    // Clears the functions that the fixture constructor registered.
    ctx.link.Reset();
    clock.tickStepMs = 1;
    EXPECT_FALSE(link.IsSerialRegistered());
    EXPECT_EQ(link.Transact(lx5::CMD_SHUTTER_MODE1, exposure200.data(), 1), Failed(Status::Timeout));
    EXPECT_NE(console.Text().find("ERROR date not enough,retunr !!\n"), std::string::npos);
    // With no write function there is nothing on the fake line, yet the full retry sequence still
    // runs and ends with the error message.
    EXPECT_TRUE(line.Writes().empty());
    // Registering null functions counts as registered; nothing is sent.
    link.Register(nullptr, nullptr);
    EXPECT_TRUE(link.IsSerialRegistered());
    EXPECT_EQ(link.QueryUntimed(lx5::CMD_GET_IDENTITY), Failed(Status::Timeout));
}

TEST_F(LinkTest, UntimedQueryGivesUpAfterOneSecond) {
    const std::uint64_t start = clock.Now();
    EXPECT_EQ(link.QueryUntimed(lx5::CMD_GET_BAND_NUMBER), Failed(Status::Timeout));
    // One attempt only: just over 1000 ms, with nothing printed, not even a warning.
    EXPECT_GT(clock.Now() - start, 1000u);
    EXPECT_LT(clock.Now() - start, 1010u);
    EXPECT_EQ(console.Text(), "");
}

TEST_F(LinkTest, MisbehavingReadResultsAreTamed) {
    // A negative result counts as nothing; a result above the capacity as
    // the capacity. The frame still arrives and nothing overruns.
    const Bytes ack = Lx5Frame(lx5::CMD_SET_EXPOSURE, {0x00});
    device.Script(lx5::CMD_SET_EXPOSURE, {{{ack}}});
    line.ForceReadResults({-1, -5, INT64_MIN});
    EXPECT_EQ(link.Transact(lx5::CMD_SET_EXPOSURE, exposure200.data(), 4), Received(1));
    console.Take();

    // Oversized results on every read: the count never passes the buffer.
    device.Script(lx5::CMD_SET_EXPOSURE, {{}});
    std::deque<std::int64_t> huge(20000, INT64_MAX);
    line.ForceReadResults(huge);
    const auto r = link.Transact(lx5::CMD_SET_EXPOSURE, exposure200.data(), 4);
    EXPECT_FALSE(r.Ok());
    EXPECT_LE(link.RxCount(), static_cast<std::int32_t>(lx5::RX_BUFFER_SIZE));
}

TEST_F(LinkTest, OversizedAnnouncedLengthFailsAtOnce) {
    // 9984 bytes of payload fit the receive buffer; 9985 do not.
    const Bytes fits = Lx5Frame(lx5::CMD_GET_SPECTRUM, Bytes(9984, 0x11));
    device.Script(lx5::CMD_GET_SPECTRUM, {{{fits}}});
    EXPECT_EQ(link.TransactSpectrum(0), Received(9984));
    // The fake line reports the largest read capacity the link ever asked for; it must be 10 bytes
    // or less.
    EXPECT_LE(line.LargestCapacity(), 10u);
    console.Take();

    // 0x27 * 256 + 0x01 = 9984 + 1 = 9985, one byte more than fits.
    const Bytes header{0x55, 0xAA, lx5::CMD_GET_SPECTRUM, 0x27, 0x01};  // 9985
    const Bytes good = Lx5Frame(lx5::CMD_GET_SPECTRUM, {1, 2});
    device.Script(lx5::CMD_GET_SPECTRUM, {{{header}}, {{good}}});
    const std::uint64_t start = clock.Now();
    EXPECT_EQ(link.TransactSpectrum(0), Received(2));
    EXPECT_LT(clock.Now() - start, 100u) << "the oversized attempt must end at once";
    // The oversized header is not dumped. Only the resend and the good frame appear.
    EXPECT_EQ(console.Take(), "send command again\n" + Warning(0) + DumpLine(good));

    device.Script(lx5::CMD_GET_IDENTITY, {{{Bytes{0x55, 0xAA, lx5::CMD_GET_IDENTITY, 0xFF, 0xFF}}}});
    // QueryUntimed fails at once with Oversized instead of timing out.
    EXPECT_EQ(link.QueryUntimed(lx5::CMD_GET_IDENTITY), Failed(Status::Oversized));
}

TEST_F(LinkTest, OversizedRequestRefusedUnsent) {
    // With the 7 bytes of header and checksum, 994 payload bytes would make a 1001-byte frame.
    const Bytes payload(994, 0);
    EXPECT_EQ(link.Transact(lx5::CMD_SET_COEFFICIENTS, payload.data(), payload.size()), Failed(Status::Oversized));
    EXPECT_TRUE(line.Writes().empty());
    EXPECT_EQ(console.Text(), "");
    device.Always(lx5::CMD_SET_COEFFICIENTS, {{Lx5Frame(lx5::CMD_SET_COEFFICIENTS, {})}});
    EXPECT_EQ(link.Transact(lx5::CMD_SET_COEFFICIENTS, payload.data(), 993), Received(0));
    ASSERT_EQ(line.Writes().size(), 1u);
    // 993 payload bytes plus 7 give the largest accepted frame, 1000 bytes.
    EXPECT_EQ(line.Writes()[0].size(), 1000u);
}

}  // namespace
