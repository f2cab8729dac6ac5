// What both serial links keep besides their protocol: the host's functions,
// whether any were registered, the clock they pace themselves with, the
// console their diagnostics go to, the module's two buffers, the status of
// the first exchange that failed during the current call, and what ends a
// call early: a cancel request, or a handle's host function reporting its
// line gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/clock.h"
#include "common/console.h"
#include "common/host_io.h"
#include "common/status.h"
#include "lx_sensor_types.h"

namespace lx {

// Both libraries' module buffers.
constexpr std::size_t RX_BUFFER_SIZE = 10000;
constexpr std::size_t TX_BUFFER_SIZE = 1000;

class LinkBase {
public:
    LinkBase() = default;
    LinkBase(const LinkBase&) = delete;
    LinkBase& operator=(const LinkBase&) = delete;

    // The module-wide pair; null functions are stored as given.
    void Register(SerialWriteFn write, SerialReadFn read) {
        host_ = HostIo::Plain(write, read);
        registered_ = true;
    }
    // A handle's pair, each called with `user`.
    void RegisterEx(LXSerialWriteExFn write, LXSerialReadExFn read, void* user) {
        host_ = HostIo::WithUser(write, read, user);
        registered_ = true;
    }
    bool IsSerialRegistered() const { return registered_; }

    void SetClock(lx::Clock* clock) { clock_ = clock != nullptr ? clock : &SteadyClock(); }
    lx::Clock& Clock() { return *clock_; }
    lx::Console& Console() { return console_; }

    std::uint8_t* GetRxBuffer() { return rx_; }
    std::int32_t RxCount() const { return rxCount_; }
    const std::uint8_t* TxBuffer() const { return tx_; }

    // The failure record of one call: cleared when an export starts, it
    // keeps the status of the first failure noted since. A call that was
    // stopped (cancelled, line gone) reports why it stopped instead.
    // Starting a call also forgets a cancel request made before it.
    void BeginCall() {
        failure_ = Status::Ok;
        stop_ = Status::Ok;
        lineGone_ = false;
        cancel_.store(false, std::memory_order_relaxed);
    }
    Status Failure() const { return stop_ != Status::Ok ? stop_ : failure_; }

    // Asks the running call to end: it does at its next poll. Only sets an
    // atomic flag, so it is safe from any thread and from a signal handler.
    void Cancel() { cancel_.store(true, std::memory_order_relaxed); }

    // Whether the running call must end now, without further attempts,
    // waits or requests: it was cancelled, or a handle's host function
    // returned a negative result (the module-wide pair's negative read only
    // counts as 0 bytes). Once true, true until the next call starts.
    bool Stopping() {
        if (stop_ == Status::Ok) {
            if (cancel_.load(std::memory_order_relaxed))
                stop_ = Status::Cancelled;
            else if (lineGone_)
                stop_ = Status::LineGone;
        }
        return stop_ != Status::Ok;
    }
    // Why the call stopped; Ok while it runs on.
    Status StopStatus() const { return stop_; }
    // The result of an exchange that the stop ended or refused, noted.
    Result Stopped() { return Note(Result::Failed(stop_)); }

    // Pauses `ms` milliseconds by the clock, in slices of at most
    // PAUSE_SLICE_MS, polling for a stop between them; false when the call
    // was stopped.
    bool Pause(std::uint32_t ms) {
        const std::uint64_t end = clock_->TickMs() + ms;
        while (!Stopping()) {
            const std::uint64_t now = clock_->TickMs();
            if (now >= end) return true;
            const std::uint64_t left = end - now;
            clock_->SleepMs(static_cast<std::uint32_t>(left < PAUSE_SLICE_MS ? left : PAUSE_SLICE_MS));
        }
        return false;
    }
    static constexpr std::uint32_t PAUSE_SLICE_MS = 10;
    void Note(Status status) {
        if (status != Status::Ok && failure_ == Status::Ok) failure_ = status;
    }
    Result Note(Result result) {
        Note(result.status);
        return result;
    }

protected:
    // Back to nothing registered and both buffers zero; the clock and the
    // console sink stay.
    void ForgetHost() {
        host_ = HostIo{};
        registered_ = false;
        std::memset(tx_, 0, sizeof tx_);
        std::memset(rx_, 0, sizeof rx_);
        rxCount_ = 0;
        BeginCall();
    }

    std::int32_t SerialRead(std::uint8_t* buffer, std::size_t capacity) {
        bool failed = false;
        const std::int32_t got = host_.Read(buffer, capacity, &failed);
        if (failed) {
            hostReadFailed_ = true;
            if (host_.IsHandlePair()) lineGone_ = true;
        }
        return got;
    }
    // Sends `length` bytes; the module-wide pair's result is not examined
    // (a failed write shows as a missing reply).
    void SerialWrite(const std::uint8_t* data, std::size_t length) {
        if (host_.Write(data, length) < 0 && host_.IsHandlePair()) lineGone_ = true;
    }
    // For an exchange that starts now: forgets earlier read errors.
    void StartWaiting() { hostReadFailed_ = false; }
    // Why a wait for a reply ended without one: the call was stopped, the
    // host's read function reported an error during it, or simply nothing
    // came in time.
    Status WaitFailure() {
        if (Stopping()) return stop_;
        return hostReadFailed_ ? Status::LineGone : Status::Timeout;
    }

    HostIo host_;
    bool registered_ = false;
    lx::Clock* clock_ = &SteadyClock();
    lx::Console console_;
    std::uint8_t tx_[TX_BUFFER_SIZE] = {};
    std::uint8_t rx_[RX_BUFFER_SIZE] = {};
    std::int32_t rxCount_ = 0;

private:
    Status failure_ = Status::Ok;
    Status stop_ = Status::Ok;
    bool hostReadFailed_ = false;
    bool lineGone_ = false;
    // Set by Cancel() from any thread or a signal handler, so it must never
    // take a lock.
    std::atomic<bool> cancel_{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "cancel must be safe from a signal handler");
};

}  // namespace lx
