// The host side of the serial line, in three parts picked by the first byte
// of the input (modulo 3):
//
// 0: our port object's reader over a backend made of the fuzz input (bytes
//    arriving in chunks, silence, errors, a port that goes away, a backend
//    that claims more than it was given room for), with the caller's reads,
//    discards, closes and reopens in between;
// 1, 2: the LX5 or LX9 library's calls on a line registered as a handle's
//    pair (so that a negative result from the host says the line is gone),
//    with the host cancelling the running call or the line failing or going
//    for good at points the input picks (fuzz_line.h, items 0xF3, 0xF5, 0xF6).
//
// Part 0. Input: two bytes of read-buffer size, then a sequence of caller steps,
// each a byte: its low three bits pick the step, and a read's size comes
// from the next byte. When the port reads from its backend, the backend
// takes its next item from the same input:
//
//   0x00        nothing arrived: the read returns 0
//   0x01..0xEF  that many bytes (from the input) arrive
//   0xF0 h l    h * 256 + l bytes arrive
//   0xF1        the read fails: -1
//   0xF2        the port has gone: -1, and it is no longer open
//   0xF3        the backend fills all the room it was given but claims 7
//               bytes more
//   0xF4..0xFF  nothing arrived, as 0x00
//
// Checks: readData never returns more than asked and hands over exactly
// the bytes that arrived, in order, less those discarded; it reads from
// the backend only when nothing is buffered, never asks the backend for
// more than its buffer holds, never waits long; a backend error or a port
// gone is -1 with a failure recorded; a closed port is -1 and no read.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "fuzz_line.h"
#include "lx5/context.h"
#include "lx9/context.h"
#include "lx9lib.h"
#include "serial/backend.h"
#include "tamsel_lx5lib.h"

namespace {

using serial::SerialBackend;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Up to `n` bytes, fewer at the end of the input.
    std::vector<std::uint8_t> Bytes(std::size_t n) {
        n = std::min(n, size_ - pos_);
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class ScriptBackend final : public SerialBackend {
public:
    explicit ScriptBackend(Input& in) : in_(in) {}

    bool open(const serial::Settings&) override {
        open_ = true;
        arrived_.clear();
        ClearFailure();
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }

    int read(void* data, int size, Deadline deadline) override {
        FUZZ_CHECK(open_, "read from a closed backend");
        FUZZ_CHECK(data != nullptr && size > 0, "read of %d bytes into %p", size, data);
        FUZZ_CHECK(deadline <= std::chrono::steady_clock::now() + std::chrono::seconds(1), "a long wait");
        ++reads_;
        lastRoom_ = size;
        handedIn_.clear();
        if (arrived_.empty()) {
            const std::uint8_t item = in_.Byte();
            if (item >= 0x01 && item <= 0xEF) {
                Arrive(item);
            } else if (item == 0xF0) {
                const std::size_t hi = in_.Byte();
                Arrive(hi * 256 + in_.Byte());
            } else if (item == 0xF1) {
                Fail(serial::PortError::Io, 5, "read failed");
                return -1;
            } else if (item == 0xF2) {
                open_ = false;
                Fail(serial::PortError::Io, 6, "port gone");
                return -1;
            } else if (item == 0xF3) {
                // All the room, then a claim beyond it.
                auto* out = static_cast<std::uint8_t*>(data);
                for (int i = 0; i < size; ++i) {
                    std::uint8_t b = 0xEE;
                    if (!arrived_.empty()) {
                        b = arrived_.front();
                        arrived_.pop_front();
                    }
                    out[i] = b;
                    handedIn_.push_back(b);
                }
                return size + 7;
            }
        }
        const std::size_t n = std::min(arrived_.size(), static_cast<std::size_t>(size));
        auto* out = static_cast<std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = arrived_.front();
            handedIn_.push_back(arrived_.front());
            arrived_.pop_front();
        }
        return static_cast<int>(n);
    }
    int write(const void*, int size) override { return size; }
    bool drain() override { return true; }
    bool discardInput() override {
        arrived_.clear();
        return true;
    }

    std::size_t reads() const { return reads_; }
    int lastRoom() const { return lastRoom_; }
    // What the last read placed in the caller's room.
    const std::vector<std::uint8_t>& handedIn() const { return handedIn_; }

private:
    void Arrive(std::size_t n) {
        for (std::uint8_t b : in_.Bytes(n)) arrived_.push_back(b);
    }

    Input& in_;
    bool open_ = false;
    std::deque<std::uint8_t> arrived_;  // arrived, not yet read by the port
    std::vector<std::uint8_t> handedIn_;
    std::size_t reads_ = 0;
    int lastRoom_ = 0;
};

void FuzzSerialReader(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint32_t bufferSize = static_cast<std::uint32_t>(in.Byte()) << 8 | in.Byte();
    auto owned = std::make_unique<ScriptBackend>(in);
    ScriptBackend& backend = *owned;
    serial::CSerialPort port(std::move(owned));
    port.init("fuzz", 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone, bufferSize);
    port.setOperateMode(serial::SynchronousOperate);
    FUZZ_CHECK(port.open(), "open");
    const int room = static_cast<int>(std::max<std::uint32_t>(bufferSize, 256));

    std::deque<std::uint8_t> buffered;  // what the port holds: arrived, read from the backend, not handed over
    while (!in.Empty()) {
        const std::uint8_t step = in.Byte();
        switch (step & 7) {
            case 0:
            case 1:
            case 2:
            case 3: {
                // A read of 1..255 bytes, 64 times that, none or a negative size.
                const std::uint8_t b = in.Byte();
                int want = b;
                if ((step & 7) == 3) want = b * 64;
                if (b == 0xFF) want = -1;
                // Exactly the room asked for: AddressSanitizer catches a write beyond it.
                std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[want > 0 ? want : 1]);
                const std::size_t readsBefore = backend.reads();
                const bool wasOpen = port.isOpen();
                const int got = port.readData(out.get(), want);
                const bool backendRead = backend.reads() != readsBefore;
                if (!wasOpen) {
                    FUZZ_CHECK(got == -1 && !backendRead, "read on a closed port: %d", got);
                    break;
                }
                if (want <= 0) {
                    FUZZ_CHECK(got == 0 && !backendRead, "read of %d bytes returned %d", want, got);
                    break;
                }
                FUZZ_CHECK(backendRead == buffered.empty(), "backend read with %zu bytes buffered", buffered.size());
                if (backendRead) {
                    FUZZ_CHECK(backend.lastRoom() == room, "backend asked for %d bytes, buffer %d", backend.lastRoom(),
                               room);
                    for (std::uint8_t v : backend.handedIn()) buffered.push_back(v);
                }
                FUZZ_CHECK(got >= -1 && got <= want, "read of %d bytes returned %d", want, got);
                if (got == -1) {
                    FUZZ_CHECK(backendRead && backend.handedIn().empty(), "-1 without a failing backend read");
                    FUZZ_CHECK(port.failure().kind != serial::PortError::None, "-1 without a failure recorded");
                    break;
                }
                FUZZ_CHECK(static_cast<std::size_t>(got) == std::min<std::size_t>(buffered.size(), want),
                           "read %d of %zu buffered, asked %d", got, buffered.size(), want);
                for (int i = 0; i < got; ++i) {
                    FUZZ_CHECK(out[i] == buffered.front(), "byte %d out of order", i);
                    buffered.pop_front();
                }
                break;
            }
            case 4: {
                // No buffer: refused, nothing read.
                const std::size_t readsBefore = backend.reads();
                FUZZ_CHECK(port.readData(nullptr, 5) == -1 && backend.reads() == readsBefore, "read into null");
                break;
            }
            case 5:
                if (port.flushReadBuffers()) buffered.clear();
                break;
            case 6:
                port.close();
                buffered.clear();
                break;
            default:
                if (port.open()) buffered.clear();
                break;
        }
    }
}

// Parts 1 and 2. The handle exports run these same calls on a handle's own
// context; here they run on the library's default context, registered with
// a handle's pair of host functions and put on the fuzz clock, and the host
// cancels through the context's link as the cancel export does.
//
// Input: the number of calls (1..8), then for each call a selector byte and a
// 32-bit argument (big-endian), then the line script of fuzz_line.h.
//
// Checks after each call that talked to the line: when the host cancelled
// during it, it failed (result 0) with LX_CANCELLED; when a host function
// failed during it, it failed with LX_LINE_GONE (or LX_CANCELLED, had the
// cancel come first); either way it called no host function after that and
// waited no more than 50 ms. A call without either never reports them, so a
// cancel does not outlive its call.

constexpr std::uint64_t kStopWithinMs = 50;

struct Lx5Api {
    static lx5::Context& Ctx() { return lx5::DefaultContext(); }
    static int Calls() { return 6; }
    // All but the record's copy set the last error.
    static bool SetsLastError(int which) { return which < 5; }
    // Runs call `which`; its result, or 0 for one without a result.
    static std::int32_t Run(int which, std::int32_t arg, lxfuzz::GuardedSpectrum& spectrum) {
        switch (which) {
            case 0:
                return LX5SensorInit();
            case 1:
                return LX5GetData(spectrum.data(), arg);
            case 2:
                return LX5OptSnenser(arg);
            case 3: {
                double a[4] = {static_cast<double>(arg), 0.5, 1.0, 350.0};
                return LX5SetWeaveLenthCoeff(a, 4);
            }
            case 4:
                LX5SetShutterOpen(arg & 1);
                return 0;
            default:
                return LX5Get_SensorInfo().bandnumber;
        }
    }
    static std::int32_t LastError() { return LX5GetLastError(nullptr); }
};

struct Lx9Api {
    static lx9::Context& Ctx() { return lx9::DefaultContext(); }
    static int Calls() { return 4; }
    static bool SetsLastError(int which) { return which < 3; }
    static std::int32_t Run(int which, std::int32_t arg, lxfuzz::GuardedSpectrum& spectrum) {
        switch (which) {
            case 0:
                return LX9SensorInit();
            case 1:
                // Exposures the library accepts, so that it talks.
                return LX9GetData(spectrum.data(), static_cast<std::int32_t>(static_cast<std::uint32_t>(arg) % 2000));
            case 2:
                return LX9OptSnenser(arg);
            default:
                return Get_SensorInfo().bandnumber;
        }
    }
    static std::int32_t LastError() { return LX9GetLastError(nullptr); }
};

template <class Api>
void CancelRunningCall(void*) {
    Api::Ctx().link.Cancel();
}

template <class Api>
void FuzzHandleCalls(const std::uint8_t* data, std::size_t size) {
    static lxfuzz::LineClock clock;
    auto& ctx = Api::Ctx();
    lxfuzz::StartRun(ctx, clock);
    lxfuzz::FuzzLine line(data, size, clock);
    const std::vector<lxfuzz::PlannedCall> plan = lxfuzz::TakePlan(line, Api::Calls());
    ctx.link.RegisterEx(&lxfuzz::FuzzLine::WriteEx, &lxfuzz::FuzzLine::ReadEx, &line);
    line.OnCancel(&CancelRunningCall<Api>, nullptr);
    lxfuzz::GuardedSpectrum spectrum(2048);
    for (const auto& [which, arg] : plan) {
        spectrum.Refill();
        line.BeginCall();
        const std::int32_t result = Api::Run(which, arg, spectrum);
        const std::int32_t status = Api::LastError();
        FUZZ_TRACE("call %d(%d) -> %d, status %d, %llu host calls\n", which, arg, result, status,
                   static_cast<unsigned long long>(line.hostCalls()));
        using Stop = lxfuzz::FuzzLine::Stop;
        if (!Api::SetsLastError(which)) {
            FUZZ_CHECK(line.hostCalls() == 0, "call %d talked to the line", which);
            continue;
        }
        if (line.stop() == Stop::None) {
            FUZZ_CHECK(status != LX_CANCELLED && status != LX_LINE_GONE,
                       "call %d reports %d with no cancel and no failed host function", which, status);
            continue;
        }
        FUZZ_CHECK(result == 0, "call %d returned %d after the host %s", which, result,
                   line.stop() == Stop::Cancelled ? "cancelled" : "reported the line gone");
        FUZZ_CHECK(spectrum.UntouchedFrom(0), "call %d wrote the spectrum after a stop", which);
        const std::int32_t expected = line.stop() == Stop::Cancelled ? LX_CANCELLED : LX_LINE_GONE;
        FUZZ_CHECK(status == expected, "call %d: status %d after the stop, expected %d", which, status, expected);
        FUZZ_CHECK(line.CallsSinceStop() == 0, "call %d called the host %llu times after the stop", which,
                   static_cast<unsigned long long>(line.CallsSinceStop()));
        FUZZ_CHECK(line.MsSinceStop() <= kStopWithinMs, "call %d ran on %llu ms after the stop", which,
                   static_cast<unsigned long long>(line.MsSinceStop()));
    }
    ctx.Reset();
    ctx.link.SetClock(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0:
            FuzzSerialReader(data + 1, size - 1);
            break;
        case 1:
            FuzzHandleCalls<Lx5Api>(data + 1, size - 1);
            break;
        default:
            FuzzHandleCalls<Lx9Api>(data + 1, size - 1);
            break;
    }
    return 0;
}
