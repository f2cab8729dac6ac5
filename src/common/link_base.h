// What both serial links keep besides their protocol: the host's functions,
// whether any were registered, the clock they pace themselves with, the
// console their diagnostics go to, the module's two buffers and the status
// of the first exchange that failed during the current call.
#pragma once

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
    // keeps the status of the first failure noted since.
    void BeginCall() { failure_ = Status::Ok; }
    Status Failure() const { return failure_; }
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
        failure_ = Status::Ok;
    }

    std::int32_t SerialRead(std::uint8_t* buffer, std::size_t capacity) {
        return host_.Read(buffer, capacity, &hostReadFailed_);
    }
    // For an exchange that starts now: forgets earlier read errors.
    void StartWaiting() { hostReadFailed_ = false; }
    // Why a wait for a reply ended without one: the host's read function
    // reported an error during it, or simply nothing came in time.
    Status WaitFailure() const { return hostReadFailed_ ? Status::LineGone : Status::Timeout; }

    HostIo host_;
    bool registered_ = false;
    lx::Clock* clock_ = &SteadyClock();
    lx::Console console_;
    std::uint8_t tx_[TX_BUFFER_SIZE] = {};
    std::uint8_t rx_[RX_BUFFER_SIZE] = {};
    std::int32_t rxCount_ = 0;

private:
    Status failure_ = Status::Ok;
    bool hostReadFailed_ = false;
};

}  // namespace lx
