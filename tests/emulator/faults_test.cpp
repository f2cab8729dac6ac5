// Fault injection: what each fault does to the bytes of a reply, the counts,
// and that a seed repeats a run exactly.
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/faults.h"
#include "emulator/lx5_device.h"
#include "emulator/lx9_device.h"

namespace {

using lxsim::Bytes;
using lxsim::Exchange;
using lxsim::FaultConfig;
using lxsim::FaultInjector;
using lxsim::FaultKind;
using lxsim::Protocol;

// Answers every call of Receive with one copy of a fixed exchange.
class CannedDevice : public lxsim::Device {
public:
    explicit CannedDevice(Exchange reply) : reply_(std::move(reply)) {}
    // Every call returns a one-element vector holding the same stored exchange, whatever bytes,
    // length or time it is given, so callers may take `.front()` without checking for empty.
    std::vector<Exchange> Receive(const std::uint8_t*, std::size_t, std::uint64_t) override { return {reply_}; }
    // Nothing is buffered between calls, so there is nothing to forget.
    void ResetLine() override {}

private:
    Exchange reply_;
};

// A 40-byte payload of 0x10 to 0x37 under command 0x61; with five header bytes and two checksum
// bytes the frame is 47 bytes long, which `Lx5FrameIntact` confirms before any test spoils it.
Bytes Lx5Spectrum() {
    Bytes samples;
    for (int i = 0; i < 40; ++i) samples.push_back(static_cast<std::uint8_t>(0x10 + i));
    return lxsim::Lx5Device::Frame(0x61, samples);
}

// 0x28 is 40, the number of block bytes appended after the four header bytes; the Oversize check
// reads this count as the two bytes at offsets 2 and 3.
Bytes Lx9Block() {
    Bytes block{0x01, 0x03, 0x00, 0x28};
    for (int i = 0; i < 40; ++i) block.push_back(static_cast<std::uint8_t>(0x80 + i));
    return lxsim::Lx9Device::Frame(block);
}

// A reply whose count is a single byte (0x04) followed by four text bytes, the shape the Oversize
// case below cannot inflate.
const Bytes kLx9Standard = lxsim::Lx9Device::Frame({0x01, 0x03, 0x04, 'L', 'X', '9', 'A'});

// Reads the payload length big-endian from bytes 3 and 4 and requires exactly 7 more bytes than
// that; the checksum covers only the payload from byte 5 and is stored high byte first. For the
// 40-byte spectrum the checksum sits at bytes 45 and 46.
bool Lx5FrameIntact(const Bytes& f) {
    // Shorter input cannot hold the header and checksum, and returning early keeps the indexing
    // below in bounds.
    if (f.size() < 7) return false;
    const std::size_t length = static_cast<std::size_t>(f[3] << 8 | f[4]);
    if (f.size() != length + 7) return false;
    const std::uint16_t crc = lxsim::Lx5Device::Crc16(&f[5], length);
    return f[5 + length] == (crc >> 8) && f[6 + length] == (crc & 0xFF);
}

// The CRC covers every byte but the last two and is stored low byte first, the opposite order to
// the LX5 frame.
bool ModbusIntact(const Bytes& f) {
    if (f.size() < 3) return false;
    const std::uint16_t crc = lxsim::Lx9Device::Crc16(f.data(), f.size() - 2);
    return f[f.size() - 2] == (crc & 0xFF) && f[f.size() - 1] == (crc >> 8);
}

int BitsDifferent(const Bytes& a, const Bytes& b) {
    int bits = 0;
    // Only the common prefix is compared, so bytes that one frame has beyond the other add
    // nothing; 0x10 against 0x11 adds 1.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) bits += __builtin_popcount(a[i] ^ b[i]);
    return bits;
}

// One reply through an injector with only `kind` switched on, always.
Exchange SpoilOnce(Protocol protocol, FaultKind kind, Exchange ex, FaultConfig config = {}) {
    // Other rates stay as the caller's `config` left them, so callers may pass in other settings.
    config[kind] = 1.0;
    CannedDevice device(ex);
    FaultInjector injector(device, protocol, config);
    // The null request is never read, because `CannedDevice` ignores what it is sent.
    const std::vector<Exchange> out = injector.Receive(nullptr, 0, 0);
    EXPECT_EQ(out.size(), 1u);
    // The fault must have fired exactly once and the single reply must be counted, which shows
    // that one reply draws at most one fault of this kind.
    EXPECT_EQ(injector.count(kind), 1u) << lxsim::FaultName(kind);
    EXPECT_EQ(injector.replies(), 1u);
    // Guards against an empty result after a failed expectation, so the caller's checks run on an
    // empty exchange instead of reading past the end.
    return out.empty() ? Exchange{} : out.front();
}

TEST(Faults, EachFaultDoesWhatItSaysToAnLx5Reply) {
    const Bytes original = Lx5Spectrum();
    // Delay 5 ms and marked as a spectrum, so the Late case can check 5 + 2500 and the Drop and
    // Busy cases can check that the flag is cleared.
    const Exchange ex{"get spectrum", original, 5, true};
    struct Case {
        FaultKind kind;
        // A plain function pointer, which the capture-free lambdas below convert to.
        void (*check)(const Bytes& original, const Exchange& out);
    };
    const Case cases[] = {
        {FaultKind::Drop,
         [](const Bytes&, const Exchange& out) {
             EXPECT_TRUE(out.reply.empty());
             EXPECT_FALSE(out.spectrum);
         }},
        {FaultKind::Silence, [](const Bytes&, const Exchange& out) { EXPECT_TRUE(out.reply.empty()); }},
        {FaultKind::Busy,
         [](const Bytes&, const Exchange& out) {
             // The whole reply is replaced by one fixed short frame, which no longer carries a
             // spectrum.
             EXPECT_EQ(out.reply, (Bytes{0x55, 0xAA, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00}));
             EXPECT_FALSE(out.spectrum);
         }},
        {FaultKind::Oversize,
         [](const Bytes& in, const Exchange& out) {
             Bytes expected = in;
             // Only the two length bytes change; payload and checksum keep their old values, so
             // the frame announces far more than it carries.
             expected[3] = expected[4] = 0xFF;
             EXPECT_EQ(out.reply, expected);
         }},
        {FaultKind::Truncate,
         [](const Bytes& in, const Exchange& out) {
             ASSERT_FALSE(out.reply.empty());
             ASSERT_LT(out.reply.size(), in.size());
             // The result must be a non-empty proper prefix of the original.
             EXPECT_EQ(out.reply, Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(out.reply.size())));
         }},
        {FaultKind::Checksum,
         [](const Bytes& in, const Exchange& out) {
             ASSERT_EQ(out.reply.size(), in.size());
             // Exactly one bit flips, and the checks below pin it to the payload.
             EXPECT_EQ(BitsDifferent(in, out.reply), 1);
             // Sync, command, length and the checksum itself are left alone.
             EXPECT_EQ(Bytes(out.reply.begin(), out.reply.begin() + 5), Bytes(in.begin(), in.begin() + 5));
             EXPECT_EQ(Bytes(out.reply.end() - 2, out.reply.end()), Bytes(in.end() - 2, in.end()));
             // Because the flip is in the payload and the checksum is unchanged, the frame fails
             // its check.
             EXPECT_FALSE(Lx5FrameIntact(out.reply));
         }},
        {FaultKind::Late,
         [](const Bytes& in, const Exchange& out) {
             EXPECT_EQ(out.reply, in);
             // Late leaves the bytes alone and adds 2500 ms to the device's own 5 ms.
             EXPECT_EQ(out.delayMs, 5u + 2500u);
         }},
        {FaultKind::Noise,
         [](const Bytes& in, const Exchange& out) {
             ASSERT_GT(out.reply.size(), in.size());
             EXPECT_LE(out.reply.size(), in.size() + 16);
             // Noise puts 1 to 16 bytes in front and leaves the original frame whole at the end.
             EXPECT_EQ(Bytes(out.reply.end() - static_cast<std::ptrdiff_t>(in.size()), out.reply.end()), in);
         }},
    };
    // Checked first, so that a later failure of the Checksum case means the fault broke the frame,
    // not that the fixture was broken to begin with.
    ASSERT_TRUE(Lx5FrameIntact(original));
    for (const Case& c : cases) {
        SCOPED_TRACE(lxsim::FaultName(c.kind));
        const Exchange out = SpoilOnce(Protocol::Lx5, c.kind, ex);
        c.check(original, out);
        // Every fault marks the summary, whichever way it changed the bytes.
        EXPECT_NE(out.summary.find(std::string("[fault: ")), std::string::npos) << out.summary;
    }
}

TEST(Faults, EachFaultDoesWhatItSaysToAnLx9Reply) {
    const Bytes block = Lx9Block();
    const Exchange spectrum{"read spectrum", block, 5, true};
    const Exchange standard{"read name", kLx9Standard, 0, false};

    Exchange out = SpoilOnce(Protocol::Lx9, FaultKind::Exception, spectrum);
    // The exception frame keeps slave 0x01 and sets the high bit of function 0x03, the Modbus way
    // of marking an exception.
    EXPECT_EQ(out.reply, lxsim::Lx9Device::Frame({0x01, 0x83, 0x04}));
    EXPECT_FALSE(out.spectrum);

    out = SpoilOnce(Protocol::Lx9, FaultKind::OtherSlave, standard);
    // Only the address changes and the CRC is recomputed, so the frame is valid but comes from the
    // wrong slave.
    EXPECT_EQ(out.reply[0], 0x02);
    EXPECT_EQ(Bytes(out.reply.begin() + 1, out.reply.end() - 2),
              Bytes(kLx9Standard.begin() + 1, kLx9Standard.end() - 2));
    EXPECT_TRUE(ModbusIntact(out.reply));

    out = SpoilOnce(Protocol::Lx9, FaultKind::Oversize, spectrum);
    // The two-byte count is overwritten in place; the size stays the same and the CRC is
    // recomputed, so only the count lies.
    EXPECT_EQ(out.reply[2], 0xFF);
    EXPECT_EQ(out.reply[3], 0xFF);
    EXPECT_EQ(out.reply.size(), block.size());
    EXPECT_TRUE(ModbusIntact(out.reply));

    out = SpoilOnce(Protocol::Lx9, FaultKind::Checksum, standard);
    // One bit flips outside the CRC bytes, and the CRC is kept, so the check fails.
    EXPECT_EQ(BitsDifferent(kLx9Standard, out.reply), 1);
    EXPECT_EQ(Bytes(out.reply.end() - 2, out.reply.end()), Bytes(kLx9Standard.end() - 2, kLx9Standard.end()));
    EXPECT_FALSE(ModbusIntact(out.reply));

    // A one-byte count cannot announce more than 255: a standard reply keeps
    // its length, and nothing is counted.
    FaultConfig config;
    config[FaultKind::Oversize] = 1.0;
    CannedDevice device(standard);
    FaultInjector injector(device, Protocol::Lx9, config);
    EXPECT_EQ(injector.Receive(nullptr, 0, 0).front().reply, kLx9Standard);
    EXPECT_EQ(injector.count(FaultKind::Oversize), 0u);
}

TEST(Faults, FaultsOfTheOtherModelAndFramesWithoutReplyAreLeftAlone) {
    FaultConfig config;
    // Busy is an LX5 fault, so an injector on the LX9 protocol passes the reply through unchanged.
    config[FaultKind::Busy] = 1.0;
    CannedDevice lx9(Exchange{"read name", kLx9Standard, 0, false});
    FaultInjector onLx9(lx9, Protocol::Lx9, config);
    EXPECT_EQ(onLx9.Receive(nullptr, 0, 0).front().reply, kLx9Standard);

    config = {};
    // Exception and OtherSlave are LX9 faults and leave an LX5 reply unchanged.
    config[FaultKind::Exception] = config[FaultKind::OtherSlave] = 1.0;
    const Bytes lx5 = Lx5Spectrum();
    CannedDevice lx5Device(Exchange{"get spectrum", lx5, 0, true});
    FaultInjector onLx5(lx5Device, Protocol::Lx5, config);
    EXPECT_EQ(onLx5.Receive(nullptr, 0, 0).front().reply, lx5);

    config = {};
    // Every rate is at 1.0, yet an exchange with no reply bytes comes back with its summary
    // unmarked and is not counted as a reply.
    config.rate.fill(1.0);
    CannedDevice silent(Exchange{"dropped frame 0x61: bad checksum", {}, 0, false});
    FaultInjector onSilent(silent, Protocol::Lx5, config);
    const Exchange out = onSilent.Receive(nullptr, 0, 0).front();
    EXPECT_EQ(out.summary, "dropped frame 0x61: bad checksum");
    EXPECT_EQ(onSilent.replies(), 0u);
}

// Runs `n` replies through an injector; which replies were withheld.
std::vector<bool> Withheld(const FaultConfig& config, int n) {
    CannedDevice device(Exchange{"get spectrum", Lx5Spectrum(), 0, true});
    FaultInjector injector(device, Protocol::Lx5, config);
    std::vector<bool> withheld;
    // A reply counts as withheld when it comes back empty; only Silence and the dead device are
    // configured here, so nothing else empties it.
    for (int i = 0; i < n; ++i) withheld.push_back(injector.Receive(nullptr, 0, 0).front().reply.empty());
    return withheld;
}

TEST(Faults, AStretchOfSilenceLastsItsLengthAndADeadDeviceStaysDead) {
    FaultConfig config;
    config[FaultKind::Silence] = 0.2;
    config.silenceLength = 3;
    const std::vector<bool> withheld = Withheld(config, 2000);
    // Each stretch is 3 requests; stretches may follow one another at once.
    int run = 0;
    int stretches = 0;
    // Runs to `size()` inclusive so that the last run is closed; that run may be cut short by the
    // end of the 2000 requests, so its length is not checked.
    for (std::size_t i = 0; i <= withheld.size(); ++i) {
        if (i < withheld.size() && withheld[i]) {
            ++run;
            continue;
        }
        if (i < withheld.size()) {
            // Back-to-back stretches merge into one run, so a run can be any multiple of 3.
            EXPECT_EQ(run % 3, 0) << "run of " << run << " ending at " << i;
        }
        stretches += run / 3;
        run = 0;
    }
    EXPECT_GT(stretches, 100);

    config = {};
    config.deadAfter = 5;
    const std::vector<bool> dead = Withheld(config, 20);
    // The first 5 replies come through and every later one is withheld.
    for (std::size_t i = 0; i < dead.size(); ++i) EXPECT_EQ(dead[i], i >= 5) << i;
}

// The replies and delays of `n` spectra through an injector with `config`,
// and what it counted.
struct Outcome {
    std::vector<Exchange> replies;
    std::array<std::uint64_t, lxsim::kFaultKinds> counts{};
};

// `config` is taken by value, so setting the seed changes only this run's copy.
Outcome Spoil(FaultConfig config, int n, std::uint64_t seed) {
    config.seed = seed;
    CannedDevice device(Exchange{"get spectrum", Lx5Spectrum(), 3, true});
    FaultInjector injector(device, Protocol::Lx5, config);
    Outcome outcome;
    for (int i = 0; i < n; ++i) outcome.replies.push_back(injector.Receive(nullptr, 0, 0).front());
    // Relies on the fault kinds being numbered 0 to `kFaultKinds` - 1.
    for (std::size_t k = 0; k < lxsim::kFaultKinds; ++k) outcome.counts[k] = injector.count(static_cast<FaultKind>(k));
    return outcome;
}

// Compares only bytes and delay; summaries are ignored.
bool Same(const std::vector<Exchange>& a, const std::vector<Exchange>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].reply != b[i].reply || a[i].delayMs != b[i].delayMs) return false;
    return true;
}

TEST(Faults, ASeedRepeatsTheRunAndEachRateKeepsItsOwnDraws) {
    FaultConfig all;
    // `fill` sets every fault kind's rate to 5 %.
    all.rate.fill(0.05);
    const Outcome first = Spoil(all, 4000, 7);
    for (const FaultKind kind : {FaultKind::Drop, FaultKind::Busy, FaultKind::Oversize, FaultKind::Truncate,
                                 FaultKind::Checksum, FaultKind::Late, FaultKind::Noise}) {
        // About 5 % of the replies that silence and drops left to spoil.
        const std::uint64_t count = first.counts[static_cast<std::size_t>(kind)];
        EXPECT_GT(count, 100u) << lxsim::FaultName(kind);
        EXPECT_LT(count, 300u) << lxsim::FaultName(kind);
    }
    // Same seed, same replies and delays; a different seed is expected to change at least one of
    // the 4000.
    EXPECT_TRUE(Same(first.replies, Spoil(all, 4000, 7).replies));
    EXPECT_FALSE(Same(first.replies, Spoil(all, 4000, 8).replies));

    // Switching another fault on does not move the replies that get noise.
    FaultConfig noise;
    noise[FaultKind::Noise] = 0.1;
    FaultConfig noiseAndLate = noise;
    noiseAndLate[FaultKind::Late] = 0.5;
    const std::vector<Exchange> a = Spoil(noise, 500, 3).replies;
    // Late changes only the delay, so equal reply bytes show that turning it on did not shift the
    // noise draws.
    const std::vector<Exchange> b = Spoil(noiseAndLate, 500, 3).replies;
    int noisy = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].reply, b[i].reply) << i;
        // Noise is the only fault switched on that adds bytes, so a change of length marks a noisy
        // reply.
        noisy += a[i].reply.size() != Lx5Spectrum().size();
    }
    EXPECT_GT(noisy, 20);
}

}  // namespace
