// What the end-to-end fuzz targets put between a driver library and the fuzz
// input: a serial line that delivers the input in chunks, a clock that moves
// only when the library sleeps or finds the line silent, and a console sink
// that discards everything.
//
// Input layout, shared by the targets: a few parameter bytes at the front
// (each target takes what it needs through Take*), then the line script, a
// sequence of items, each starting with a control byte:
//
//   0x00        silence: this read finds nothing
//   0x01..0xEF  a chunk of that many bytes (taken from the input) arrives
//   0xF0 t      silence, and t * 16 ms pass
//   0xF1 h l    a chunk of h * 256 + l bytes arrives (long replies in one go)
//   0xF2        the last request written comes back as a chunk (an echo)
//   0xF3        the read fails: it returns -1
//   0xF4        the read places what it can but claims capacity + 7 bytes
//   0xF5        the host cancels the running call (through the hook set with
//               OnCancel, when there is one), and this read finds nothing
//   0xF6        the line is gone: this read and every read and write after
//               it fail (-1)
//   0xF7..0xFF  silence, as 0x00
//
// A read takes bytes from the chunk that has arrived, at most its capacity;
// only when that chunk is used up does the next item count. Once the input is
// used up the line stays silent.
//
// The clock does not run by itself: each silent read moves it on by a step
// that doubles with every silent read in a row (1, 2, 4 ... ms) and falls back
// to 1 ms when bytes arrive. Any time-out, up to the 32-bit range, therefore
// ends within a few dozen silent reads, and an input cannot make a run last.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/console.h"

// An invariant of the library under test was broken: report and abort, so
// libFuzzer records the input as a crash.
#define FUZZ_CHECK(cond, ...)                                                             \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                            \
            std::fputc('\n', stderr);                                                     \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace lxfuzz {

class LineClock final : public lx::Clock {
public:
    void SleepMs(std::uint32_t ms) override { now_ += ms; }
    std::uint64_t TickMs() override { return now_; }

    void Silent() {
        now_ += step_;
        if (step_ < (std::uint64_t{1} << 32)) step_ *= 2;
    }
    void Traffic() { step_ = 1; }
    void Advance(std::uint64_t ms) { now_ += ms; }
    void Restart() {
        now_ = 1000000;
        step_ = 1;
    }

private:
    std::uint64_t now_ = 1000000;
    std::uint64_t step_ = 1;
};

class FuzzLine {
public:
    // Silent reads after the input ran out beyond which a library is taken
    // to poll forever. With the doubling clock, every time-out of either
    // library ends within about 40 such reads.
    static constexpr std::uint64_t kIdleReadLimit = 200000;
    // Neither library builds a request longer than its 1000-byte TxBuffer.
    static constexpr std::uint64_t kMaxRequest = 1000;

    FuzzLine(const std::uint8_t* data, std::size_t size, LineClock& clock) : data_(data), size_(size), clock_(clock) {
        current_ = this;
    }
    ~FuzzLine() { current_ = nullptr; }
    FuzzLine(const FuzzLine&) = delete;
    FuzzLine& operator=(const FuzzLine&) = delete;

    // Parameter bytes; zero once the input is used up.
    std::uint8_t TakeByte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::int32_t TakeInt32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | TakeByte();
        return static_cast<std::int32_t>(v);
    }

    // The host's functions, as registered with a library: the module-wide
    // pair, and a handle's pair (with the line as `user`).
    static std::int64_t Write(const std::uint8_t* data, std::uint64_t length) {
        FUZZ_CHECK(current_ != nullptr, "write outside a run");
        return current_->WriteSome(data, length);
    }
    static std::int64_t Read(std::uint8_t* buffer, std::uint64_t capacity) {
        FUZZ_CHECK(current_ != nullptr, "read outside a run");
        return current_->ReadSome(buffer, capacity);
    }
    static std::int64_t WriteEx(void* user, const std::uint8_t* data, std::uint64_t length) {
        FUZZ_CHECK(user == current_ && current_ != nullptr, "write with a foreign user pointer");
        return current_->WriteSome(data, length);
    }
    static std::int64_t ReadEx(void* user, std::uint8_t* buffer, std::uint64_t capacity) {
        FUZZ_CHECK(user == current_ && current_ != nullptr, "read with a foreign user pointer");
        return current_->ReadSome(buffer, capacity);
    }

    std::uint64_t writes() const { return writes_; }

    // What the host does for a 0xF5 item; nothing without a hook.
    void OnCancel(void (*hook)(void*), void* user) {
        cancelHook_ = hook;
        cancelUser_ = user;
    }

    // What ended, or should have ended, the call that is running: the first
    // cancel or failed host function since BeginCall, with the count of host
    // functions called and the time on the clock when it happened (after
    // the clock's step for that read).
    enum class Stop { None, Cancelled, Failed };
    void BeginCall() {
        stop_ = Stop::None;
        hostCalls_ = 0;
        stopCall_ = 0;
        stopTime_ = 0;
    }
    Stop stop() const { return stop_; }
    // Host functions called after the stop, and the time gone by since.
    std::uint64_t CallsSinceStop() const { return hostCalls_ - stopCall_; }
    std::uint64_t MsSinceStop() const { return clock_.TickMs() - stopTime_; }
    std::uint64_t hostCalls() const { return hostCalls_; }

private:
    enum : std::uint8_t {
        kSilence = 0x00,
        kLastChunkSize = 0xEF,
        kDelay = 0xF0,
        kLongChunk = 0xF1,
        kEcho = 0xF2,
        kFail = 0xF3,
        kOverclaim = 0xF4,
        kCancel = 0xF5,
        kGone = 0xF6,
        kLastItem = kGone,
    };

    void Stopped(Stop why) {
        if (stop_ != Stop::None) return;
        stop_ = why;
        stopCall_ = hostCalls_;
        stopTime_ = clock_.TickMs();
    }

    std::int64_t WriteSome(const std::uint8_t* data, std::uint64_t length) {
        FUZZ_CHECK(length <= kMaxRequest, "request of %llu bytes", static_cast<unsigned long long>(length));
        FUZZ_CHECK(data != nullptr || length == 0, "null request");
        ++hostCalls_;
        if (gone_) {
            Stopped(Stop::Failed);
            return -1;
        }
        lastRequest_.assign(data, data + length);
        ++writes_;
        return static_cast<std::int64_t>(length);
    }

    std::int64_t Silence() {
        clock_.Silent();
        if (pos_ >= size_ && ++idleReads_ > kIdleReadLimit) {
            std::fprintf(stderr, "the library kept polling a silent line (%llu reads)\n",
                         static_cast<unsigned long long>(idleReads_));
            std::abort();
        }
        return 0;
    }

    void Arrive(std::size_t n) {
        n = n < size_ - pos_ ? n : size_ - pos_;
        chunk_.assign(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        served_ = 0;
    }

    std::int64_t ReadSome(std::uint8_t* buffer, std::uint64_t capacity) {
        FUZZ_CHECK(buffer != nullptr || capacity == 0, "null read buffer");
        ++hostCalls_;
        if (gone_) {
            // As silent as a silent line for the clock, so a library that
            // takes -1 for 0 bytes still runs out its time-outs.
            Silence();
            Stopped(Stop::Failed);
            return -1;
        }
        bool overclaim = false;
        if (served_ == chunk_.size()) {
            if (pos_ >= size_) return Silence();
            const std::uint8_t c = data_[pos_++];
            if (c == kSilence || c > kLastItem) return Silence();
            if (c <= kLastChunkSize) {
                Arrive(c);
            } else if (c == kDelay) {
                clock_.Advance(std::uint64_t{TakeByte()} * 16);
                return Silence();
            } else if (c == kLongChunk) {
                const std::size_t hi = TakeByte();
                Arrive(hi * 256 + TakeByte());
            } else if (c == kEcho) {
                chunk_ = lastRequest_;
                served_ = 0;
            } else if (c == kFail) {
                clock_.Silent();
                Stopped(Stop::Failed);
                return -1;
            } else if (c == kCancel) {
                Silence();
                Stopped(Stop::Cancelled);
                if (cancelHook_ != nullptr) cancelHook_(cancelUser_);
                return 0;
            } else if (c == kGone) {
                gone_ = true;
                Silence();
                Stopped(Stop::Failed);
                return -1;
            } else {  // kOverclaim
                overclaim = true;
                Arrive(capacity < 64 ? capacity : 64);
            }
            if (served_ == chunk_.size()) return Silence();
        }
        const std::size_t left = chunk_.size() - served_;
        const std::size_t n = capacity < left ? static_cast<std::size_t>(capacity) : left;
        if (n > 0) std::memcpy(buffer, chunk_.data() + served_, n);
        served_ += n;
        clock_.Traffic();
        return overclaim ? static_cast<std::int64_t>(capacity + 7) : static_cast<std::int64_t>(n);
    }

    static inline FuzzLine* current_ = nullptr;

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    LineClock& clock_;
    std::vector<std::uint8_t> chunk_;
    std::size_t served_ = 0;
    std::vector<std::uint8_t> lastRequest_;
    std::uint64_t idleReads_ = 0;
    std::uint64_t writes_ = 0;
    bool gone_ = false;
    void (*cancelHook_)(void*) = nullptr;
    void* cancelUser_ = nullptr;
    Stop stop_ = Stop::None;
    std::uint64_t hostCalls_ = 0;
    std::uint64_t stopCall_ = 0;
    std::uint64_t stopTime_ = 0;
};

// A console sink that drops every line (the diagnostics are not under test
// here, and printing them would slow the runs down).
inline void DiscardConsole(void*, const char*, std::size_t, bool) {}

// True when LXFUZZ_CONSOLE is set (replaying an input by hand).
inline bool Tracing() {
    static const bool on = std::getenv("LXFUZZ_CONSOLE") != nullptr;
    return on;
}

// One line per export called, with its result, when tracing.
#define FUZZ_TRACE(...)                                           \
    do {                                                          \
        if (lxfuzz::Tracing()) std::printf("fuzz: " __VA_ARGS__); \
    } while (0)

// Discards the library's diagnostics, unless LXFUZZ_CONSOLE is set: then
// they go to standard output, to follow what a replayed input does.
inline void QuietConsole(lx::Console& console) {
    if (Tracing())
        console.SetSink(nullptr, nullptr);
    else
        console.SetSink(&DiscardConsole, nullptr);
}

// A library's context afresh for one run: on the fuzz clock (restarted),
// its diagnostics quiet.
template <class Context>
void StartRun(Context& ctx, LineClock& clock) {
    ctx.Reset();
    clock.Restart();
    ctx.link.SetClock(&clock);
    QuietConsole(ctx.link.Console());
}

// The calls at the front of the input: their number (1..8), then for each a
// selector byte (taken modulo `kinds`) and a 32-bit argument, big-endian.
struct PlannedCall {
    int selector;
    std::int32_t arg;
};
inline std::vector<PlannedCall> TakePlan(FuzzLine& line, int kinds) {
    constexpr int kMaxCalls = 8;
    const int calls = 1 + line.TakeByte() % kMaxCalls;
    std::vector<PlannedCall> plan;
    for (int i = 0; i < calls; ++i) {
        const int selector = line.TakeByte() % kinds;
        plan.push_back({selector, line.TakeInt32()});
    }
    return plan;
}

// Spectrum buffers with guard samples behind them: a library that writes
// more samples than it reports is caught by ResultIntact.
class GuardedSpectrum {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint16_t kPattern = 0xA5C3;

    explicit GuardedSpectrum(std::size_t capacity) : capacity_(capacity), samples_(capacity + kGuard, kPattern) {}
    std::uint16_t* data() { return samples_.data(); }
    // True when nothing from sample `from` on was written.
    bool UntouchedFrom(std::size_t from) const {
        for (std::size_t i = from; i < samples_.size(); ++i)
            if (samples_[i] != kPattern) return false;
        return true;
    }
    void Refill() { std::fill(samples_.begin(), samples_.end(), kPattern); }
    std::size_t capacity() const { return capacity_; }

private:
    std::size_t capacity_;
    std::vector<std::uint16_t> samples_;
};

// The texts of a device record end inside their 100-byte fields.
template <typename Info>
bool TextsTerminated(const Info& info) {
    return std::memchr(info.SensorName, '\0', sizeof info.SensorName) != nullptr &&
           std::memchr(info.serialnumber, '\0', sizeof info.serialnumber) != nullptr;
}

}  // namespace lxfuzz
