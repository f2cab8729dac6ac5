// The LX5 serial link: the host's functions, the module's buffers and the
// three command transactions (untimed start-up query, generic transaction
// with ten attempts, spectrum transaction). It owns the link's diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/link_base.h"
#include "lx_sensor_types.h"

namespace lx5 {

using lx::RX_BUFFER_SIZE;
using lx::TX_BUFFER_SIZE;
// Largest payload a request may carry: TxBuffer less the frame overhead.
constexpr std::size_t MAX_REQUEST_PAYLOAD = TX_BUFFER_SIZE - 7;
// Largest announced reply payload: RxBuffer less the overhead and the nine
// bytes a final 10-byte read may bring beyond the frame.
constexpr std::int32_t MAX_REPLY_PAYLOAD = static_cast<std::int32_t>(RX_BUFFER_SIZE) - 7 - 9;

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

class Link : public lx::LinkBase {
public:
    // Back to the state at load: nothing registered, buffers zero. The clock
    // and the console sink stay.
    void Reset();

    // Every transaction gives a status and, when it is Ok, the payload
    // length; the payload then starts at ReplyData(). A failure is also
    // noted in the call's failure record. Once the call is stopped
    // (Stopping()) a transaction ends at its next poll, without further
    // attempts or console lines, and a new one sends nothing: Cancelled or
    // LineGone.

    // Sends `command` with the payload 0x00 and waits for one reply, once.
    // WrongReply / Checksum for a reply that fails its checks, Oversized for
    // one that announces more than RxBuffer holds, Timeout (LineGone when the
    // host's read reported an error) when no whole frame arrived within
    // UNTIMED_QUERY_BOUND_MS.
    lx::Result QueryUntimed(std::uint8_t command);

    // Sends the frame and waits up to ten attempts of 1000 ms, resending
    // after attempts 0, 2, 4, 6, 8. A reply that fails its checks ends the
    // transaction (WrongReply / Checksum, no retry); after ten attempts
    // without a frame the first status other than Timeout that an attempt
    // met (Busy, Oversized, LineGone), else Timeout. Oversized, with nothing
    // sent, for a payload longer than MAX_REQUEST_PAYLOAD.
    lx::Result Transact(std::uint8_t command, const std::uint8_t* payload, std::size_t length);

    // Requests a spectrum; each of ten attempts waits 2 * exposure + 2000 ms;
    // resends after attempts 0 and 5; failed checks are retried too. After
    // ten attempts the first status other than Timeout met, else Timeout.
    lx::Result TransactSpectrum(std::int32_t exposure);

    // The payload of the last successful reply, moved to the buffer's start.
    const std::uint8_t* ReplyData() const { return rx_; }

private:
    // Gathers one reply frame into RxBuffer: Ok, Timeout or LineGone, Busy
    // (only with `busyTest`: a busy reply ends the attempt after its header)
    // or Oversized.
    lx::Status Gather(std::uint32_t timeoutMs, bool busyTest);
    lx::Result CheckReply(std::uint8_t command);
    void DumpReply();
    void WriteTx() { SerialWrite(tx_, txLength_); }
    void Retry(int attempt, int resendEvery);
    // The status a failed transaction reports: a Timeout gives way to the
    // first attempt that failed for another reason.
    static void Keep(lx::Status& kept, lx::Status attempt);

    std::size_t txLength_ = 0;
};

}  // namespace lx5
