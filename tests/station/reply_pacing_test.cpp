// A serial line that knows how long the reply on its way is (from the LX5's
// header, or the header of the LX9's spectrum block) sleeps through most of it instead of waking for every piece the
// line brings. The watch alone, then the line over a real pseudo-terminal on
// a virtual clock whose sleeps let the "device" send what the line rate
// would carry meanwhile: the sleeps taken, and every byte handed over
// unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/reply_watch.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "station/line.h"
#include "virtual_clock.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
using lx::Framing;

// An LX5 reply frame as the line carries it: header, `payload` bytes of
// pattern, two check bytes (not checked here).
Bytes Lx5Reply(std::size_t payload, std::uint8_t command = 0x61) {
    Bytes frame{0x55, 0xAA, command, static_cast<std::uint8_t>(payload >> 8), static_cast<std::uint8_t>(payload)};
    for (std::size_t i = 0; i < payload + 2; ++i) frame.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    return frame;
}

// The LX9's spectrum block: address, function 3, the data's length (high
// byte first), `data` bytes, two check bytes (not checked here).
Bytes Lx9Block(std::size_t data) {
    Bytes block{0x01, 0x03, static_cast<std::uint8_t>(data >> 8), static_cast<std::uint8_t>(data)};
    for (std::size_t i = 0; i < data + 2; ++i) block.push_back(static_cast<std::uint8_t>(i * 5 + 1));
    return block;
}

// The requests: an LX5 spectrum; the LX9's spectrum registers (0x0100, 0x1000
// of them), and one of its short register reads.
const Bytes LX5_SPECTRUM{0x55, 0xAA, 0x61, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes LX9_SPECTRUM{0x01, 0x03, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00};
const Bytes LX9_REGISTERS{0x01, 0x03, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00};

TEST(ReplyWatch, KnowsTheRestOnlyOnceAWholeHeaderOfALongReplyHasPassed) {
    const Bytes spectrum = Lx5Reply(1024);
    const Bytes noise{0x13, 0x55, 0xAA, 0x61, 0x04, 0x00};
    const Bytes oversized{0x55, 0xAA, 0x61, 0xFF, 0xFF};
    const Bytes block = Lx9Block(4096);
    const Bytes exception{0x01, 0x83, 0x02, 0xC0, 0xF1};
    struct Case {
        const char* what;
        Framing framing;
        Bytes request;
        Bytes bytes;
        std::vector<std::size_t> pieces;     // handed over in these sizes
        std::vector<std::size_t> remaining;  // Outstanding() after each
    };
    const std::vector<Case> cases = {
        {"LX5: header in pieces of 2, 3, then 10", Framing::Lx5, LX5_SPECTRUM, spectrum, {2, 3, 10}, {0, 1026, 1016}},
        {"LX5: header and data in one piece", Framing::Lx5, LX5_SPECTRUM, spectrum, {92}, {939}},
        {"LX5: the whole reply", Framing::Lx5, LX5_SPECTRUM, spectrum, {1031}, {0}},
        {"LX5: a busy reply", Framing::Lx5, LX5_SPECTRUM, Lx5Reply(1, 0x40), {5, 3}, {3, 0}},
        {"LX5: noise before the header is not a header", Framing::Lx5, LX5_SPECTRUM, noise, {6}, {0}},
        {"LX5: a length the driver refuses", Framing::Lx5, LX5_SPECTRUM, oversized, {5}, {0}},
        {"LX9: the spectrum block, header a byte at a time",
         Framing::Lx9,
         LX9_SPECTRUM,
         block,
         {1, 1, 1, 1, 1024},
         {0, 0, 0, 4098, 3074}},
        {"LX9: a register read is not measured", Framing::Lx9, LX9_REGISTERS, block, {4, 1024}, {0, 0}},
        {"LX9: an exception instead of the block", Framing::Lx9, LX9_SPECTRUM, exception, {5}, {0}},
        {"no framing", Framing::None, LX5_SPECTRUM, spectrum, {5, 10}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lx::ReplyWatch watch;
        watch.SetFraming(c.framing);
        watch.Request(c.request.data(), c.request.size());
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            watch.Received(c.bytes.data() + at, c.pieces[i]);
            at += c.pieces[i];
            EXPECT_EQ(watch.Outstanding(), c.remaining[i]) << "after piece " << i;
        }
        watch.Request(c.request.data(), c.request.size());
        EXPECT_EQ(watch.Outstanding(), 0u) << "a new request forgets the reply";
    }
}

// A spectrum request waits the exposure that the last exposure request set
// before its reply: the line may wait that long for the first byte in one go.
TEST(ReplyWatch, KnowsTheQuietOfASpectrumRequestFromTheExposureRequestedBefore) {
    auto setExposure = [](std::uint32_t e) {
        return Bytes{0x55,
                     0xAA,
                     0x51,
                     0x00,
                     0x04,
                     static_cast<std::uint8_t>(e >> 24),
                     static_cast<std::uint8_t>(e >> 16),
                     static_cast<std::uint8_t>(e >> 8),
                     static_cast<std::uint8_t>(e),
                     0x00,
                     0x00};
    };
    const Bytes identity{0x55, 0xAA, 0x50, 0x00, 0x01, 0x00, 0x00, 0x00};
    struct Case {
        const char* what;
        Framing framing;
        std::vector<Bytes> requests;  // the last one is asked about
        std::uint32_t quietMs;
    };
    const std::vector<Case> cases = {
        {"a spectrum after an exposure of 200", Framing::Lx5, {setExposure(200), LX5_SPECTRUM}, 200},
        {"the exposure stays for the next spectra",
         Framing::Lx5,
         {setExposure(200), LX5_SPECTRUM, identity, LX5_SPECTRUM},
         200},
        {"the exposure request itself", Framing::Lx5, {setExposure(200)}, 0},
        {"another request", Framing::Lx5, {setExposure(200), identity}, 0},
        {"no exposure request seen", Framing::Lx5, {LX5_SPECTRUM}, 0},
        {"exposure 0", Framing::Lx5, {setExposure(200), setExposure(0), LX5_SPECTRUM}, 0},
        {"a negative exposure is no wait", Framing::Lx5, {setExposure(0xFFFFFFF6u), LX5_SPECTRUM}, 0},
        {"an exposure request cut short", Framing::Lx5, {Bytes{0x55, 0xAA, 0x51, 0x00, 0x04, 0x00}, LX5_SPECTRUM}, 0},
        {"no framing", Framing::None, {setExposure(200), LX5_SPECTRUM}, 0},
        {"LX9 framing", Framing::Lx9, {setExposure(200), LX5_SPECTRUM}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lx::ReplyWatch watch;
        watch.SetFraming(c.framing);
        for (const Bytes& request : c.requests) watch.Request(request.data(), request.size());
        EXPECT_EQ(watch.QuietMs(), c.quietMs);
        EXPECT_FALSE(watch.Answered());
        const Bytes reply = Lx5Reply(4);
        watch.Received(reply.data(), 1);
        EXPECT_EQ(watch.Answered(), c.framing == Framing::Lx5) << "a byte of the reply came";
    }
    lx::ReplyWatch watch;
    watch.SetFraming(Framing::Lx5);
    const Bytes exposure = setExposure(200);
    watch.Request(exposure.data(), exposure.size());
    watch.SetFraming(Framing::Lx5);
    watch.Request(LX5_SPECTRUM.data(), LX5_SPECTRUM.size());
    EXPECT_EQ(watch.QuietMs(), 0u) << "a new framing forgets the exposure";
}

#ifndef _WIN32

constexpr int BAUD = 921600;
// What the line carries in a millisecond at that rate (10 bits a byte).
constexpr std::size_t BYTES_PER_MS = BAUD / 10 / 1000;

class ReplyPacing : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        // Opened before the line takes the terminal for itself: tells how
        // many bytes wait at the port's side (the line reads them, not this).
        probe_ = open(ptsname(master_), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(probe_, 0);
        line_.SetClock(&clock_);
        std::string message;
        ASSERT_EQ(line_.Open(ptsname(master_), BAUD, message), lxstation::OpenResult::Ok) << message;
        // Every sleep of the line lets the device send what the line
        // carries in that time.
        clock_.OnAdvance([this](std::uint64_t now) {
            const std::uint64_t ms = now - last_;
            last_ = now;
            sleeps_.push_back(ms);
            // What the system holds for the port as the line goes to sleep.
            mostWaiting_ = std::max(mostWaiting_, sent_ - delivered_);
            if (carryWhileAsleep_) DeviceSends(ms * BYTES_PER_MS);
        });
        last_ = clock_.Now();
    }
    void TearDown() override {
        line_.Close();
        if (probe_ >= 0) close(probe_);
        if (master_ >= 0) close(master_);
    }

    // The device sends the next `count` bytes of its reply.
    void DeviceSends(std::size_t count) {
        count = std::min(count, reply_.size() - sent_);
        if (count == 0) return;
        // The pseudo-terminal hands them to the port's side when the machine
        // gets round to it: wait until it has (or until the terminal is full:
        // it holds 4095 bytes for a reader in raw mode).
        const int wanted = std::min(Waiting() + static_cast<int>(count), 4095);
        ASSERT_EQ(write(master_, reply_.data() + sent_, count), static_cast<ssize_t>(count));
        sent_ += count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Waiting() < wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(Waiting(), wanted) << "not at the port within 10 s";
    }

    // Bytes waiting at the port's side, not yet read by the line.
    int Waiting() const {
        int n = -1;
        return ioctl(probe_, FIONREAD, &n) == 0 ? n : -1;
    }

    // A request goes out (and is taken off the line by the device).
    void Request(const Bytes& request = LX5_SPECTRUM) {
        ASSERT_EQ(lxstation::Line::Write(&line_, request.data(), request.size()), static_cast<int64_t>(request.size()));
        std::uint8_t taken[64];
        pollfd p{master_, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        ASSERT_GT(read(master_, taken, sizeof taken), 0);
    }

    // Reads as the LX5 driver does (2, 3, then 10 bytes at a time) until
    // the whole reply is in or `idleReads` reads in a row bring nothing.
    Bytes DriverReads(int idleReads = 2) {
        Bytes got;
        int idle = 0;
        while (got.size() < reply_.size() && idle < idleReads) {
            const std::size_t want = got.empty() ? 2 : got.size() < 5 ? 5 - got.size() : 10;
            std::uint8_t buffer[10];
            const int64_t n = lxstation::Line::Read(&line_, buffer, want);
            if (n < 0) break;
            idle = n == 0 ? idle + 1 : 0;
            got.insert(got.end(), buffer, buffer + n);
            delivered_ += static_cast<std::size_t>(n);
        }
        return got;
    }

    lxtest::VirtualClock clock_;
    lxstation::SerialLine line_;
    int master_ = -1;
    int probe_ = -1;
    Bytes reply_;
    std::size_t sent_ = 0;
    std::size_t delivered_ = 0;    // bytes of the reply handed to the "driver"
    std::size_t mostWaiting_ = 0;  // the most left in the system at a sleep
    bool carryWhileAsleep_ = true;
    std::uint64_t last_ = 0;
    std::vector<std::uint64_t> sleeps_;
};

TEST_F(ReplyPacing, ALongReplyIsSleptThroughInSlicesAndHandedOverUnchanged) {
    struct Case {
        const char* what;
        Framing framing;
        Bytes request;
        Bytes reply;  // 1031 bytes either way
    };
    const std::vector<Case> cases = {
        {"an LX5 spectrum", Framing::Lx5, LX5_SPECTRUM, Lx5Reply(1024)},
        {"an LX9 spectrum block", Framing::Lx9, LX9_SPECTRUM, Lx9Block(1025)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line_.SetFraming(c.framing);
        reply_ = c.reply;
        sent_ = 0;
        carryWhileAsleep_ = true;
        sleeps_.clear();
        Request(c.request);
        DeviceSends(10);
        Bytes got = DriverReads();
        // 1021 bytes to come after the first 10 (11.1 ms on the line):
        // slices of 3 ms while more than 2 ms remain, each ending 1 ms
        // early; the last 101 bytes (1.1 ms) are read as they come.
        EXPECT_EQ(sleeps_, (std::vector<std::uint64_t>{3, 3, 3, 1}));
        EXPECT_EQ(got.size(), 10u + 10 * BYTES_PER_MS);
        carryWhileAsleep_ = false;
        DeviceSends(reply_.size());
        const Bytes rest = DriverReads();
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, reply_);
        EXPECT_EQ(sleeps_.size(), 4u) << "no sleep for a rest shorter than 2 ms";
    }
}

// A terminal holds 4096 bytes, and a port without flow control loses what
// comes beyond: a reply longer than that (an LX9 spectrum block, an LX5 of
// 2048 pixels) is read whenever 1024 bytes are waiting, not slept through.
TEST_F(ReplyPacing, AReplyLongerThanATerminalHoldsIsReadLongBeforeItFillsUp) {
    line_.SetFraming(Framing::Lx5);
    reply_ = Lx5Reply(4096);
    Request();
    DeviceSends(10);
    delivered_ = 0;
    Bytes got = DriverReads();
    EXPECT_LT(mostWaiting_, 1024u);
    EXPECT_GE(sleeps_.size(), 12u) << "it still sleeps through most of the reply";
    carryWhileAsleep_ = false;
    DeviceSends(reply_.size());
    const Bytes rest = DriverReads();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, reply_);
}

TEST_F(ReplyPacing, NoSleepWithoutAKnownRestAndOnlyOneForAReplyThatStalls) {
    struct Case {
        const char* what;
        Framing framing;
        Bytes reply;
        bool carried;  // the device sends while the line sleeps
        std::vector<std::uint64_t> sleeps;
    };
    Bytes noisy = Lx5Reply(1024);
    noisy.insert(noisy.begin(), 0x13);
    const std::vector<Case> cases = {
        {"no framing", Framing::None, Lx5Reply(1024), true, {}},
        {"noise before the header", Framing::Lx5, noisy, true, {}},
        {"a short reply", Framing::Lx5, Lx5Reply(20), true, {}},
        {"the device stops mid-reply: one slice, then the driver's own waits",
         Framing::Lx5,
         Lx5Reply(1024),
         false,
         {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line_.SetFraming(c.framing);
        reply_ = c.reply;
        sent_ = 0;
        carryWhileAsleep_ = c.carried;
        sleeps_.clear();
        Request();
        DeviceSends(10);
        const Bytes got = DriverReads(c.carried ? 2 : 4);
        EXPECT_EQ(sleeps_, c.sleeps);
        EXPECT_EQ(got, Bytes(reply_.begin(), reply_.begin() + static_cast<std::ptrdiff_t>(got.size())));
        // Whatever is left goes before the next case's request.
        carryWhileAsleep_ = false;
        DeviceSends(reply_.size());
        DriverReads();
    }
}

TEST_F(ReplyPacing, AStopEndsTheReadBeforeAnySleep) {
    line_.SetFraming(Framing::Lx5);
    reply_ = Lx5Reply(1024);
    Request();
    DeviceSends(10);
    std::uint8_t buffer[10];
    ASSERT_EQ(lxstation::Line::Read(&line_, buffer, 10), 10);
    line_.shouldStop = [] { return true; };
    EXPECT_EQ(lxstation::Line::Read(&line_, buffer, 10), -1);
    EXPECT_TRUE(sleeps_.empty());
}

#endif

}  // namespace
