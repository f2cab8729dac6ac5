// In-process costs of the LX5 library, each beside its lower bound in the
// same run. The library runs on a virtual clock (its 1 ms pause before each
// receive is free) against a device that answers at once.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.h"
#include "lx5/context.h"
#include "lx5/frame.h"
#include "tamsel_lx5lib.h"
#include "virtual_clock.h"

namespace {

using lxbench::Bytes;
using lxbench::kKermitTable;
using lxbench::TableCrc;

constexpr int kPixels = 512;

Bytes Frame(std::uint8_t command, const Bytes& payload) {
    Bytes f(payload.size() + lx5::FRAME_OVERHEAD);
    lx5::BuildFrame(command, static_cast<std::uint16_t>(payload.size()), payload.data(), f.data());
    return f;
}

Bytes SpectrumFrame() {
    Bytes payload(2 * kPixels);
    const std::vector<std::uint16_t> s = lxbench::Samples(kPixels);
    std::memcpy(payload.data(), s.data(), payload.size());
    return Frame(lx5::CMD_GET_SPECTRUM, payload);
}

// An LX5 that answers every request at once from frames built beforehand.
struct InstantLx5 {
    Bytes identity, bands, coefficients, ack, spectrum = SpectrumFrame();
    lxbench::InstantReply line;

    InstantLx5() {
        const char id[] = "LX5-00012345";
        identity = Frame(lx5::CMD_GET_IDENTITY, Bytes(id, id + sizeof id - 1));
        bands = Frame(lx5::CMD_GET_BAND_NUMBER, {0, 0, kPixels >> 8, kPixels & 0xFF});
        Bytes coeff;
        for (double v : {0.0, 0.001, 1.0, 350.0}) {
            std::uint8_t b[8];
            std::memcpy(b, &v, 8);
            for (int i = 7; i >= 0; --i) coeff.push_back(b[i]);
        }
        coefficients = Frame(lx5::CMD_GET_COEFFICIENTS, coeff);
        ack = Frame(lx5::CMD_SET_EXPOSURE, {0x00});
    }

    void OnRequest(const std::uint8_t* data, std::size_t n) {
        line.Set(nullptr);
        if (n < 3) return;
        switch (data[2]) {
            case lx5::CMD_GET_IDENTITY:
                line.Set(&identity);
                break;
            case lx5::CMD_GET_BAND_NUMBER:
                line.Set(&bands);
                break;
            case lx5::CMD_GET_COEFFICIENTS:
                line.Set(&coefficients);
                break;
            case lx5::CMD_GET_SPECTRUM:
                line.Set(&spectrum);
                break;
            case lx5::CMD_SET_EXPOSURE:
                line.Set(&ack);
                break;
            default:
                break;
        }
    }
};

InstantLx5* g_device = nullptr;

std::int64_t DeviceWrite(const std::uint8_t* data, std::uint64_t n) {
    g_device->OnRequest(data, n);
    return static_cast<std::int64_t>(n);
}
std::int64_t DeviceRead(std::uint8_t* buffer, std::uint64_t capacity) {
    return static_cast<std::int64_t>(g_device->line.Read(buffer, capacity));
}

// The library's default context on the virtual clock, its console
// discarded, the sensor initialised against the instant device.
struct Lx5Setup {
    InstantLx5 device;
    lxtest::VirtualClock clock;
    Lx5Setup() {
        g_device = &device;
        lx5::Context& ctx = lx5::DefaultContext();
        ctx.Reset();
        ctx.link.SetClock(&clock);
        ctx.link.Console().SetSink(lxbench::DiscardConsole, nullptr);
        LX5Set_Serial_FUN(DeviceWrite, DeviceRead);
        LX5SensorInit();
    }
    ~Lx5Setup() {
        lx5::Context& ctx = lx5::DefaultContext();
        ctx.Reset();
        ctx.link.SetClock(nullptr);
        ctx.link.Console().SetSink(nullptr, nullptr);
        g_device = nullptr;
    }
    Lx5Setup(const Lx5Setup&) = delete;
    Lx5Setup& operator=(const Lx5Setup&) = delete;
};

// Checksum over one spectrum payload (1024 bytes), per byte.
void BM_Lx5Checksum(benchmark::State& state) {
    const Bytes data = lxbench::PatternBytes(1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(data.data());
        benchmark::DoNotOptimize(lx5::Crc16(data.data(), static_cast<std::uint16_t>(data.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Lx5Checksum);

void BM_Lx5Checksum_Bound(benchmark::State& state) {
    const Bytes data = lxbench::PatternBytes(1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(data.data());
        benchmark::DoNotOptimize(TableCrc(kKermitTable, 0, data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Lx5Checksum_Bound);

// The check of a whole spectrum reply (1031 bytes), payload moved out.
void BM_Lx5ReplyCheck(benchmark::State& state) {
    const Bytes frame = SpectrumFrame();
    Bytes out(frame.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            lx5::ParseReply(frame.data(), static_cast<std::uint16_t>(frame.size()), lx5::CMD_GET_SPECTRUM, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_Lx5ReplyCheck);

// Lower bound of a reply check and of a whole transaction: the request's 8
// bytes and the reply frame copied once, the payload checksummed.
void CopyAndChecksum(benchmark::State& state) {
    const Bytes frame = SpectrumFrame();
    Bytes rx(frame.size());
    std::uint8_t tx[8];
    const std::size_t payload = frame.size() - lx5::FRAME_OVERHEAD;
    for (auto _ : state) {
        std::memcpy(tx, frame.data(), sizeof tx);
        std::memcpy(rx.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(tx);
        benchmark::DoNotOptimize(TableCrc(kKermitTable, 0, rx.data() + 5, payload));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void BM_Lx5ReplyCheck_Bound(benchmark::State& state) { CopyAndChecksum(state); }
BENCHMARK(BM_Lx5ReplyCheck_Bound);

// One whole spectrum through the C export, at an unchanged exposure: request
// built and written, reply gathered, dumped, checked and copied out.
void BM_Lx5SpectrumTransaction(benchmark::State& state) {
    Lx5Setup setup;
    std::vector<std::uint16_t> buffer(2048);
    LX5GetData(buffer.data(), 200);  // the exposure command goes out here, once
    for (auto _ : state) {
        benchmark::DoNotOptimize(LX5GetData(buffer.data(), 200));
        benchmark::ClobberMemory();
    }
    if (std::memcmp(buffer.data(), setup.device.spectrum.data() + 5, 2 * kPixels) != 0)
        state.SkipWithError("the spectrum did not arrive");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup.device.spectrum.size()));
}
BENCHMARK(BM_Lx5SpectrumTransaction);

void BM_Lx5SpectrumTransaction_Bound(benchmark::State& state) { CopyAndChecksum(state); }
BENCHMARK(BM_Lx5SpectrumTransaction_Bound);

// The peak search over 2048 samples, beside a plain copy of the same bytes.
void BM_PeakSearch(benchmark::State& state) {
    const std::vector<std::uint16_t> s = lxbench::Samples(2048);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.data());
        benchmark::DoNotOptimize(lx5::Sensor::PeakValue(s.data(), static_cast<std::int32_t>(s.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size() * 2));
}
BENCHMARK(BM_PeakSearch);

void BM_PeakSearch_Bound(benchmark::State& state) {
    const std::vector<std::uint16_t> s = lxbench::Samples(2048);
    std::vector<std::uint16_t> out(s.size());
    for (auto _ : state) {
        std::memcpy(out.data(), s.data(), s.size() * 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size() * 2));
}
BENCHMARK(BM_PeakSearch_Bound);

}  // namespace
