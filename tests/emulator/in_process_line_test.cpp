// The in-process line on a virtual clock: the bytes of a reply arrive at the
// line rate after the device's delay, a read never waits longer than its
// slice, and both drivers' handles work through it as through a port: a
// spectrum takes its exposure plus its wire time, faults give the drivers'
// errors, a line gone ends a call at once, and a line that vanishes after
// its spectra comes back with the same device.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/sensor_handle.h"
#include "emulator/in_process_line.h"
#include "lx5/context.h"
#include "lx9/context.h"
#include "virtual_clock.h"

namespace {

using lxsim::EmulatorConfig;
using lxsim::FaultKind;
using lxsim::InProcessLine;
using lxsim::Protocol;
using Mode = InProcessLine::Mode;

void KeepText(void* user, const char* text, size_t length) { static_cast<std::string*>(user)->append(text, length); }

// Whole milliseconds a reply of `bytes` takes at `baud`, rounded up.
std::uint64_t WireMs(std::size_t bytes, int baud) {
    return (static_cast<std::uint64_t>(bytes) * 10 * 1000 + static_cast<std::uint64_t>(baud) - 1) /
           static_cast<std::uint64_t>(baud);
}

// One of the driver's handles (its own context, the host functions with a
// user pointer) on an in-process line, both on one virtual clock.
class Sensor {
public:
    virtual ~Sensor() = default;
    virtual bool Init() = 0;
    // One spectrum into `samples` (resized to what came); false when none.
    virtual bool Acquire(std::int32_t exposure, std::vector<std::uint16_t>& samples) = 0;
    virtual lx::Status LastError() const = 0;
    virtual SensorInfo Record() const = 0;
    // Bytes of one spectrum reply on the wire.
    virtual std::size_t SpectrumReplyBytes() const = 0;

    lxtest::VirtualClock clock;
    std::unique_ptr<InProcessLine> line;
    std::string diagnostics;
};

template <class Context>
class HandleOn : public Sensor {
public:
    HandleOn(const EmulatorConfig& config, const char* banner) : banner_(banner) {
        line = std::make_unique<InProcessLine>(config, clock);
        handle_.ctx.link.RegisterEx(&InProcessLine::Write, &InProcessLine::Read, line.get());
        handle_.ctx.link.SetClock(&clock);
        handle_.SetSink(&KeepText, &diagnostics);
    }
    bool Init() override { return lx::InitialiseSensor(handle_.ctx, banner_) == 1; }
    bool Acquire(std::int32_t exposure, std::vector<std::uint16_t>& samples) override {
        samples.assign(4096, 0);
        samples.resize(static_cast<std::size_t>(lx::AcquireInto(handle_.ctx, samples.data(), exposure)));
        return !samples.empty();
    }
    lx::Status LastError() const override { return handle_.ctx.lastError; }
    SensorInfo Record() const override { return lx::RecordOf(handle_.ctx); }

protected:
    lx::SensorHandle<Context> handle_;
    const char* banner_;
};

class Lx5 final : public HandleOn<lx5::Context> {
public:
    explicit Lx5(const EmulatorConfig& config) : HandleOn(config, "LX5SensorInit"), pixels_(config.lx5.pixels) {}
    // 55 AA, command, two length bytes, the samples, two checksum bytes.
    std::size_t SpectrumReplyBytes() const override { return 7 + 2 * static_cast<std::size_t>(pixels_); }

private:
    int pixels_;
};

class Lx9 final : public HandleOn<lx9::Context> {
public:
    explicit Lx9(const EmulatorConfig& config) : HandleOn(config, "LX9SensorInit") {}
    // Slave, function, two length bytes, the samples, two CRC bytes.
    std::size_t SpectrumReplyBytes() const override { return 6 + 2 * lxsim::Lx9Device::kPixels; }
};

std::unique_ptr<Sensor> Make(EmulatorConfig config) {
    if (config.protocol == Protocol::Lx9) return std::make_unique<Lx9>(config);
    return std::make_unique<Lx5>(config);
}

EmulatorConfig Stamped(Protocol protocol) {
    EmulatorConfig config;
    config.protocol = protocol;
    config.lx5.stamp = true;
    config.lx9.stamp = true;
    return config;
}

// The spectrum is the emulator's `sequence`-th, taken at `exposure`, intact.
void ExpectStamp(std::vector<std::uint16_t> samples, std::uint32_t sequence, std::int32_t exposure) {
    ASSERT_GE(samples.size(), lxsim::kStampSamples);
    const std::vector<std::uint16_t> received = samples;
    ASSERT_TRUE(lxsim::StampSamples(samples, sequence, exposure));
    EXPECT_EQ(received, samples) << "spectrum " << sequence << " at " << exposure << " ms";
}

TEST(InProcessLine, ReplyArrivesAtTheLineRateAfterTheDelay) {
    EmulatorConfig config;
    config.lx5.pixels = 512;
    lxtest::VirtualClock clock;
    InProcessLine line(config, clock);
    const lxsim::Bytes request = lxsim::Lx5Device::Frame(lxsim::Lx5Device::kGetSpectrum, {0x00});
    const std::uint64_t start = clock.Now();
    ASSERT_EQ(InProcessLine::Write(&line, request.data(), request.size()), static_cast<std::int64_t>(request.size()));

    // The default exposure is 100 ms; then 1031 bytes at 92.16 per ms.
    struct Got {
        std::uint64_t atMs;
        std::int64_t bytes;
    };
    std::vector<Got> reads;
    std::int64_t total = 0;
    std::uint8_t buffer[4096];
    while (total < 1031 && reads.size() < 100) {
        const std::uint64_t before = clock.Now();
        const std::int64_t n = InProcessLine::Read(&line, buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        EXPECT_LE(clock.Now() - before, InProcessLine::READ_WAIT_MS) << "one read waits a slice at most";
        total += n;
        if (n > 0) reads.push_back({clock.Now() - start, n});
    }
    ASSERT_EQ(total, 1031);
    ASSERT_EQ(reads.size(), 12u) << "a millisecond's bytes per read";
    EXPECT_EQ(reads.front().atMs, 101u);
    EXPECT_EQ(reads.front().bytes, 92) << "92.16 bytes in the first millisecond on the line";
    EXPECT_EQ(reads.back().atMs, 112u) << "the last byte at 100 ms + 11.19 ms";
    EXPECT_EQ(line.spectraServed(), 1u);

    // Capacity is respected and the rest stays for the next read.
    ASSERT_EQ(InProcessLine::Write(&line, request.data(), request.size()), static_cast<std::int64_t>(request.size()));
    clock.Advance(200);
    EXPECT_EQ(InProcessLine::Read(&line, buffer, 10), 10);
    EXPECT_EQ(InProcessLine::Read(&line, buffer, sizeof buffer), 1021);
    EXPECT_EQ(line.spectraServed(), 2u);
}

TEST(InProcessLine, ReadOfASilentOrIdleLineWaitsOneSliceAndBringsNothing) {
    lxtest::VirtualClock clock;
    InProcessLine line(EmulatorConfig{}, clock);
    std::uint8_t buffer[16];
    for (Mode mode : {Mode::Working, Mode::Silent}) {
        line.SetMode(mode);
        const std::uint64_t before = clock.Now();
        EXPECT_EQ(InProcessLine::Read(&line, buffer, sizeof buffer), 0);
        EXPECT_EQ(clock.Now() - before, InProcessLine::READ_WAIT_MS);
    }
    // A hung device takes the request and never answers it.
    const lxsim::Bytes request = lxsim::Lx5Device::Frame(lxsim::Lx5Device::kGetIdentity, {0x00});
    EXPECT_EQ(InProcessLine::Write(&line, request.data(), request.size()), static_cast<std::int64_t>(request.size()));
    clock.Advance(1000);
    EXPECT_EQ(InProcessLine::Read(&line, buffer, sizeof buffer), 0);
    line.SetMode(Mode::Gone);
    EXPECT_EQ(InProcessLine::Write(&line, request.data(), request.size()), -1);
    EXPECT_EQ(InProcessLine::Read(&line, buffer, sizeof buffer), -1);
}

struct ModelCase {
    const char* name;
    Protocol protocol;
};
const ModelCase kModels[] = {{"lx5", Protocol::Lx5}, {"lx9", Protocol::Lx9}};

class OnEachModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(OnEachModel, InitAndSpectraComeBackIntact) {
    EmulatorConfig config = Stamped(GetParam().protocol);
    config.lx5.serial = "00077777";
    config.lx9.serial = "0777";
    auto sensor = Make(config);
    ASSERT_TRUE(sensor->Init()) << sensor->diagnostics;
    const SensorInfo info = sensor->Record();
    if (GetParam().protocol == Protocol::Lx5) {
        EXPECT_STREQ(info.SensorName, "LX5");
        EXPECT_STREQ(info.serialnumber, "00077777");
        EXPECT_EQ(info.bandnumber, 512);
    } else {
        EXPECT_STREQ(info.SensorName, "LX9A");
        EXPECT_STREQ(info.serialnumber, "0777");
        EXPECT_EQ(info.bandnumber, 2048);
    }
    std::vector<std::uint16_t> samples;
    for (std::uint32_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(sensor->Acquire(20, samples)) << lx::StatusText(sensor->LastError());
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(info.bandnumber));
        ExpectStamp(samples, i, 20);
    }
    EXPECT_EQ(sensor->line->spectraServed(), 3u);
}

TEST_P(OnEachModel, ExposureTakesItsTimePlusTheWireTime) {
    struct Timing {
        std::int32_t exposure;
        int baud;
    };
    for (const Timing t : {Timing{1, 921600}, Timing{250, 921600}, Timing{250, 115200}}) {
        SCOPED_TRACE(std::to_string(t.exposure) + " ms at " + std::to_string(t.baud));
        EmulatorConfig config;
        config.protocol = GetParam().protocol;
        config.baud = t.baud;
        auto sensor = Make(config);
        ASSERT_TRUE(sensor->Init());
        std::vector<std::uint16_t> samples;
        ASSERT_TRUE(sensor->Acquire(t.exposure, samples));  // the exposure is set on the device
        const std::uint64_t start = sensor->clock.Now();
        ASSERT_TRUE(sensor->Acquire(t.exposure, samples));
        const std::uint64_t took = sensor->clock.Now() - start;
        std::uint64_t expected = static_cast<std::uint64_t>(t.exposure) + WireMs(sensor->SpectrumReplyBytes(), t.baud);
        // Right after a good exchange the LX9 driver sends at once: no read
        // to drop stale input, and so no read's wait.
        EXPECT_EQ(took, expected);
    }
}

TEST_P(OnEachModel, LineGoneEndsACallAtOnce) {
    auto sensor = Make(EmulatorConfig{Stamped(GetParam().protocol)});
    ASSERT_TRUE(sensor->Init());
    sensor->line->SetMode(Mode::Gone);
    std::vector<std::uint16_t> samples;
    const std::uint64_t start = sensor->clock.Now();
    EXPECT_FALSE(sensor->Acquire(500, samples));
    EXPECT_EQ(sensor->LastError(), lx::Status::LineGone);
    EXPECT_EQ(sensor->clock.Now(), start) << "no wait at all";
    EXPECT_FALSE(sensor->Init());
    EXPECT_EQ(sensor->LastError(), lx::Status::LineGone);

    // Plugged in again: the same device, its stamp count where it was.
    sensor->line->SetMode(Mode::Working);
    ASSERT_TRUE(sensor->Init());
    ASSERT_TRUE(sensor->Acquire(500, samples));
    ExpectStamp(samples, 1, 500);
}

TEST_P(OnEachModel, SilentDeviceTimesOutAtTheDriversBound) {
    auto sensor = Make(EmulatorConfig{Stamped(GetParam().protocol)});
    ASSERT_TRUE(sensor->Init());
    sensor->line->SetMode(Mode::Silent);
    std::vector<std::uint16_t> samples;
    EXPECT_FALSE(sensor->Acquire(100, samples));
    EXPECT_EQ(sensor->LastError(), lx::Status::Timeout);
    sensor->line->SetMode(Mode::Working);
    ASSERT_TRUE(sensor->Acquire(100, samples)) << "the device answers again, no stale bytes in the way";
    ExpectStamp(samples, 1, 100);
}

TEST_P(OnEachModel, VanishesAfterItsSpectraAndReturnsWithTheSameDevice) {
    EmulatorConfig config = Stamped(GetParam().protocol);
    config.vanishAfterSpectra = 2;
    config.returnAfterMs = 3000;
    auto sensor = Make(config);
    ASSERT_TRUE(sensor->Init());
    std::vector<std::uint16_t> samples;
    for (std::uint32_t i = 1; i <= 2; ++i) ASSERT_TRUE(sensor->Acquire(10, samples));
    EXPECT_FALSE(sensor->Acquire(10, samples));
    EXPECT_EQ(sensor->LastError(), lx::Status::LineGone);
    EXPECT_EQ(sensor->line->mode(), Mode::Gone);
    EXPECT_EQ(sensor->line->vanishings(), 1u);
    EXPECT_FALSE(sensor->Init()) << "still gone";

    sensor->clock.Advance(3000);
    ASSERT_TRUE(sensor->Init());
    EXPECT_EQ(sensor->line->mode(), Mode::Working);
    for (std::uint32_t i = 3; i <= 4; ++i) {
        ASSERT_TRUE(sensor->Acquire(10, samples));
        ExpectStamp(samples, i, 10);
    }
    EXPECT_FALSE(sensor->Acquire(10, samples)) << "gone again after another 2";
    EXPECT_EQ(sensor->line->vanishings(), 2u);
    EXPECT_EQ(sensor->line->spectraServed(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Models, OnEachModel, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    Protocol protocol;
    FaultKind fault;
    lx::Status expected;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const FaultCase kFaults[] = {
    {"lx5_busy", Protocol::Lx5, FaultKind::Busy, lx::Status::Busy},
    {"lx5_checksum", Protocol::Lx5, FaultKind::Checksum, lx::Status::Checksum},
    {"lx5_oversize", Protocol::Lx5, FaultKind::Oversize, lx::Status::Oversized},
    {"lx5_silence", Protocol::Lx5, FaultKind::Silence, lx::Status::Timeout},
    {"lx9_silence", Protocol::Lx9, FaultKind::Silence, lx::Status::Timeout},
    {"lx9_exception", Protocol::Lx9, FaultKind::Exception, lx::Status::DeviceException},
    {"lx9_other_slave", Protocol::Lx9, FaultKind::OtherSlave, lx::Status::WrongReply},
    {"lx9_oversize", Protocol::Lx9, FaultKind::Oversize, lx::Status::Oversized},
    {"lx9_drop", Protocol::Lx9, FaultKind::Drop, lx::Status::Timeout},
    {"lx9_truncate", Protocol::Lx9, FaultKind::Truncate, lx::Status::Timeout},
};

class FaultAtARate : public ::testing::TestWithParam<FaultCase> {};

// One fault at 30 %: some spectra fail, each with the status that fault
// means to the driver, the others arrive intact, and the line counts what
// it spoiled. (Faults that a driver's resend mends, or that leave a stale
// reply for the next request, give no single status and are not listed.)
TEST_P(FaultAtARate, GivesTheDriversError) {
    const FaultCase& c = GetParam();
    EmulatorConfig config = Stamped(c.protocol);
    config.faults[c.fault] = 0.3;
    config.faults.seed = 5;
    auto sensor = Make(config);
    bool initialised = false;
    for (int attempt = 0; attempt < 20 && !initialised; ++attempt) initialised = sensor->Init();
    ASSERT_TRUE(initialised);

    std::set<lx::Status> failures;
    int delivered = 0;
    std::vector<std::uint16_t> samples;
    for (int i = 0; i < 30; ++i) {
        if (sensor->Acquire(10, samples)) {
            ++delivered;
            ASSERT_EQ(samples[0], lxsim::kStampMagic);
            const std::uint32_t sequence = samples[1] | (std::uint32_t{samples[2]} << 16);
            ExpectStamp(samples, sequence, 10);
        } else {
            failures.insert(sensor->LastError());
        }
    }
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(failures, std::set<lx::Status>{c.expected});
    EXPECT_GT(sensor->line->faultCount(c.fault), 0u);
    EXPECT_NE(sensor->line->FaultSummary().find(std::string(lxsim::FaultName(c.fault)) + " " +
                                                std::to_string(sensor->line->faultCount(c.fault))),
              std::string::npos)
        << sensor->line->FaultSummary();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultAtARate, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
