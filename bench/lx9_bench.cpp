// In-process costs of the LX9 library, each beside its lower bound in the
// same run, on a virtual clock (the exposure pause is free) against a device
// that answers at once.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.h"
#include "lx9/context.h"
#include "lx9lib.h"
#include "lx9/modbus.h"
#include "virtual_clock.h"

namespace {

using lxbench::Bytes;
using lxbench::kModbusTable;
using lxbench::TableCrc;

// The checksum is taken over every byte already in b and appended low byte first, so it must be
// the last thing added to a frame.
void AppendCrc(Bytes& b) {
    const std::uint16_t c = lx9::Crc16Modbus(b.data(), b.size());
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
}

// Builds a read reply as address, function code, a one-byte count of data bytes, the data, then
// the checksum; the count must stay under 256 to fit its byte, and the replies here carry 4 or 16.
Bytes StandardReply(const Bytes& data) {
    Bytes b(3 + data.size());
    b[0] = lx9::SLAVE_ADDRESS;
    b[1] = lx9::FN_READ_HOLDING_REGISTERS;
    b[2] = static_cast<std::uint8_t>(data.size());
    std::memcpy(b.data() + 3, data.data(), data.size());
    AppendCrc(b);
    return b;
}

// The spectrum block: 01 03, length 0x1000, 2048 samples high byte first, checksum.
Bytes SpectrumBlock() {
    // The length here takes two bytes because 2048 samples make 4096 data bytes; with the 4 header
    // bytes and 2 checksum bytes the block is 4102 bytes.
    Bytes b{lx9::SLAVE_ADDRESS, lx9::FN_READ_HOLDING_REGISTERS, 0x10, 0x00};
    // High byte first, so the exchange benchmark can compare what LX9GetData returns straight
    // against lxbench::Samples(2048).
    for (std::uint16_t v : lxbench::Samples(2048)) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    AppendCrc(b);
    return b;
}

// An LX9 (slave 1) that answers every request at once.
struct InstantLx9 {
    Bytes serial = StandardReply({'0', '0', '4', '2'});
    Bytes name = StandardReply({'L', 'X', '9', 'A'});
    Bytes coefficients = StandardReply(Bytes(16, 0x3F));
    Bytes spectrum = SpectrumBlock();
    // Refilled from each write request before it is sent back.
    Bytes echo = Bytes(lx9::ECHO_LENGTH);
    lxbench::InstantReply line;

    // The reply depends on the request alone: bytes 2 and 3 form the register, high byte first (00
    // 20 gives 0x0020). A write-single-register request is answered by echoing its leading bytes,
    // any other by the frame kept for its register.
    void OnRequest(const std::uint8_t* data, std::size_t n) {
        // Cleared first, so a short request or one for an unknown register gets no reply rather
        // than the previous one.
        line.Set(nullptr);
        if (n < lx9::REQUEST_LENGTH) return;
        const unsigned reg = data[2] << 8 | data[3];
        // The function code is tested before the register, so a write to any register gets the
        // echo, even a register that has a read reply.
        if (data[1] == lx9::FN_WRITE_SINGLE_REGISTER) {
            std::memcpy(echo.data(), data, echo.size());
            line.Set(&echo);
        } else if (reg == lx9::REG_SERIAL) {
            line.Set(&serial);
        } else if (reg == lx9::REG_NAME) {
            line.Set(&name);
        } else if (reg == lx9::REG_COEFFICIENTS) {
            line.Set(&coefficients);
        } else if (reg == lx9::REG_SPECTRUM) {
            line.Set(&spectrum);
        }
    }
};

// The host functions are plain function pointers with no user argument, so they reach the device
// through this global, valid only while an Lx9Setup lives.
InstantLx9* g_device = nullptr;

// Every byte counts as written at once; the reply is chosen inside OnRequest.
std::int64_t DeviceWrite(const std::uint8_t* data, std::uint64_t n) {
    g_device->OnRequest(data, n);
    return static_cast<std::int64_t>(n);
}
std::int64_t DeviceRead(std::uint8_t* buffer, std::uint64_t capacity) {
    return static_cast<std::int64_t>(g_device->line.Read(buffer, capacity));
}

// The host functions are registered before LX9SensorInit, so any exchange it makes reaches the
// instant device. The destructor resets the context and clears clock and sink, so later benchmarks
// start from a plain context. Copies are deleted because g_device points into this object.
struct Lx9Setup {
    InstantLx9 device;
    lxtest::VirtualClock clock;
    Lx9Setup() {
        g_device = &device;
        lx9::Context& ctx = lx9::DefaultContext();
        ctx.Reset();
        ctx.link.SetClock(&clock);
        ctx.link.Console().SetSink(lxbench::DiscardConsole, nullptr);
        Set_Serial_FUN(DeviceWrite, DeviceRead);
        LX9SensorInit();
    }
    ~Lx9Setup() {
        lx9::Context& ctx = lx9::DefaultContext();
        ctx.Reset();
        ctx.link.SetClock(nullptr);
        ctx.link.Console().SetSink(nullptr, nullptr);
        g_device = nullptr;
    }
    Lx9Setup(const Lx9Setup&) = delete;
    Lx9Setup& operator=(const Lx9Setup&) = delete;
};

void BM_Lx9Checksum(benchmark::State& state) {
    const Bytes data = lxbench::PatternBytes(1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(data.data());
        benchmark::DoNotOptimize(lx9::Crc16Modbus(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Lx9Checksum);

// The bound: the support's table CRC from the Modbus start value 0xFFFF over the same 1024 bytes.
void BM_Lx9Checksum_Bound(benchmark::State& state) {
    const Bytes data = lxbench::PatternBytes(1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(data.data());
        benchmark::DoNotOptimize(TableCrc(kModbusTable, 0xFFFF, data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Lx9Checksum_Bound);

// The check of a whole spectrum block (4102 bytes).
void BM_Lx9ReplyCheck(benchmark::State& state) {
    const Bytes block = SpectrumBlock();
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.data());
        // CheckReply gets the whole block, its two checksum bytes included.
        benchmark::DoNotOptimize(lx9::CheckReply(block.data(), block.size(), lx9::FN_READ_HOLDING_REGISTERS));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_Lx9ReplyCheck);

// Lower bound of a block check and of a whole exchange: the request's 8
// bytes and the block copied once, everything before the checksum summed.
void CopyAndChecksum(benchmark::State& state) {
    // Shared by both bounds. tx takes the block's first 8 bytes only to charge for one 8-byte
    // request write.
    const Bytes block = SpectrumBlock();
    Bytes rx(block.size());
    std::uint8_t tx[8];
    for (auto _ : state) {
        std::memcpy(tx, block.data(), sizeof tx);
        std::memcpy(rx.data(), block.data(), block.size());
        benchmark::DoNotOptimize(tx);
        // Sums 4102 - 2 = 4100 bytes, leaving out the checksum itself.
        benchmark::DoNotOptimize(TableCrc(kModbusTable, 0xFFFF, rx.data(), rx.size() - 2));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

void BM_Lx9ReplyCheck_Bound(benchmark::State& state) { CopyAndChecksum(state); }
BENCHMARK(BM_Lx9ReplyCheck_Bound);

// One whole spectrum through the C export at an unchanged exposure.
void BM_Lx9SpectrumExchange(benchmark::State& state) {
    Lx9Setup setup;
    std::vector<std::uint16_t> buffer(2048);
    // Kept out of the timed loop; the timed calls pass the same 200, so they measure the spectrum
    // read alone.
    LX9GetData(buffer.data(), 200);  // the exposure register is written here, once
    for (auto _ : state) {
        benchmark::DoNotOptimize(LX9GetData(buffer.data(), 200));
        benchmark::ClobberMemory();
    }
    const std::vector<std::uint16_t> expected = lxbench::Samples(2048);
    // Checked after timing: unless the last buffer equals the samples sent, the run is marked as
    // an error.
    if (buffer != expected) state.SkipWithError("the spectrum did not arrive");
    // Counted in whole 4102-byte blocks, the unit the bound also reports, so the two throughputs
    // compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup.device.spectrum.size()));
}
BENCHMARK(BM_Lx9SpectrumExchange);

void BM_Lx9SpectrumExchange_Bound(benchmark::State& state) { CopyAndChecksum(state); }
BENCHMARK(BM_Lx9SpectrumExchange_Bound);

}  // namespace
