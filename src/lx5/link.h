// The LX5 serial link: the host's functions, the module's buffers and the
// three command transactions (untimed start-up query, generic transaction
// with ten attempts, spectrum transaction). It owns the link's diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/link_base.h"
#include "lx_sensor_types.h"

namespace lx5 {

constexpr std::size_t RX_BUFFER_SIZE = 10000;
constexpr std::size_t TX_BUFFER_SIZE = 1000;
// Largest payload a request may carry: TxBuffer less the frame overhead.
constexpr std::size_t MAX_REQUEST_PAYLOAD = TX_BUFFER_SIZE - 7;
// Largest announced reply payload: RxBuffer less the overhead and the nine
// bytes a final 10-byte read may bring beyond the frame.
constexpr std::int32_t MAX_REPLY_PAYLOAD = static_cast<std::int32_t>(RX_BUFFER_SIZE) - 7 - 9;

// Result of the timed transactions when no usable reply was obtained.
constexpr std::int64_t TRANSACTION_FAILED = 1000000000;

constexpr std::uint32_t GENERIC_TIMEOUT_MS = 1000;
constexpr std::uint32_t UNTIMED_QUERY_BOUND_MS = 1000;
constexpr int TRANSACTION_ATTEMPTS = 10;

enum Command : std::uint8_t {
    CMD_GET_IDENTITY = 0x50,
    CMD_SET_EXPOSURE = 0x51,
    CMD_SHUTTER_MODE0 = 0x55,
    CMD_SHUTTER_MODE1 = 0x56,
    CMD_GET_BAND_NUMBER = 0x57,
    CMD_SET_COEFFICIENTS = 0x58,
    CMD_GET_COEFFICIENTS = 0x59,
    CMD_GET_SPECTRUM = 0x61,
    CMD_BUSY = 0x40,  // reply only
};

// True for a transaction result that carries a payload length.
inline bool Succeeded(std::int64_t result) { return result >= 0 && result != TRANSACTION_FAILED; }

class Link : public lx::LinkBase {
public:
    // Back to the state at load: nothing registered, buffers zero. The clock
    // and the console sink stay.
    void Reset();
    std::uint8_t* GetRxBuffer() { return rx_; }

    // Sends `command` with the payload 0x00 and waits for one reply, once.
    // Payload length, ERR_COMMAND / ERR_CRC, or ERR_TIMEOUT when no whole
    // frame arrived within UNTIMED_QUERY_BOUND_MS.
    std::int64_t QueryUntimed(std::uint8_t command);

    // Sends the frame and waits up to ten attempts of 1000 ms, resending
    // after attempts 0, 2, 4, 6, 8. Payload length, ERR_COMMAND / ERR_CRC
    // (no retry), TRANSACTION_FAILED, or ERR_LENGTH for a payload longer than
    // MAX_REQUEST_PAYLOAD (nothing sent).
    std::int64_t Transact(std::uint8_t command, const std::uint8_t* payload, std::size_t length);

    // Requests a spectrum; each of ten attempts waits 2 * exposure + 2000 ms;
    // resends after attempts 0 and 5; failed checks are retried.
    // Payload length or TRANSACTION_FAILED.
    std::int64_t TransactSpectrum(std::int32_t exposure);

    std::int32_t RxCount() const { return rxCount_; }
    const std::uint8_t* TxBuffer() const { return tx_; }

private:
    std::int32_t SerialRead(std::uint8_t* buffer, std::size_t capacity) { return host_.Read(buffer, capacity); }

    enum class Gathered { Frame, TimedOut, Busy, Oversized };
    // Gathers one reply frame into RxBuffer; with `busyTest` a busy reply
    // ends the attempt after its header.
    Gathered Gather(std::uint32_t timeoutMs, bool busyTest);
    std::int64_t CheckReply(std::uint8_t command);
    std::int64_t ReceiveReply(std::uint8_t command);
    std::int64_t ReceiveReplyTimed(std::uint8_t command, std::uint32_t timeoutMs);
    void DumpReply();
    void WriteTx() { host_.Write(tx_, txLength_); }

    std::uint8_t tx_[TX_BUFFER_SIZE] = {};
    std::size_t txLength_ = 0;
    std::uint8_t rx_[RX_BUFFER_SIZE] = {};
    std::int32_t rxCount_ = 0;
};

}  // namespace lx5
