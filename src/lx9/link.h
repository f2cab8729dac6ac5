// The LX9 register link: the host's functions, the module's buffers and the
// three exchanges with the device (register read with its standard reply,
// register write with its echo, spectrum read with its block reply).
//
// Every wait is bounded: an exchange fails when no byte arrives for
// REPLY_IDLE_TIMEOUT_MS, and in any case when its reply is not complete
// ReplyDeadlineMs() after the request (after the exposure for a spectrum),
// however the bytes trickle in. A failed exchange leaves RxBuffer all zero, so that
// nothing of a broken reply can be mistaken for data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/link_base.h"
#include "lx_sensor_types.h"
#include "lx9/modbus.h"

namespace lx9 {

using lx::RX_BUFFER_SIZE;
using lx::TX_BUFFER_SIZE;
// Largest block the reader accepts. The body is read in pieces of up to
// BLOCK_READ_CHUNK bytes that stop at the block's end; the limit keeps even a
// whole last piece past the header inside RxBuffer (4 + 8973 + 1023 = 10000).
constexpr std::int32_t MAX_BLOCK_LENGTH = 8973;
constexpr std::size_t BLOCK_READ_CHUNK = 1024;
constexpr std::uint64_t REPLY_IDLE_TIMEOUT_MS = 1000;
// The whole reply must be in within REPLY_DEADLINE_BASE_MS plus
// REPLY_MS_PER_BYTE for every byte the exchange is waiting for (a byte takes
// about 1 ms at 9600 baud, 11 us at 921600), so that stray bytes that never
// leave a 1 s gap cannot hold a call: at most about 2.3 s for a register
// read, 6.1 s for the spectrum block of 2048 samples.
constexpr std::uint64_t REPLY_DEADLINE_BASE_MS = 2000;
constexpr std::uint64_t REPLY_MS_PER_BYTE = 1;
constexpr std::uint64_t ReplyDeadlineMs(std::int32_t replyBytes) {
    return REPLY_DEADLINE_BASE_MS + REPLY_MS_PER_BYTE * static_cast<std::uint64_t>(replyBytes);
}
// A header search that has thrown away this many bytes gives up, even on a
// line that never falls silent.
constexpr std::size_t MAX_NOISE_BYTES = RX_BUFFER_SIZE;
// The quiet that ends a frame on the line: the Modbus RTU inter-frame gap of
// 3.5 characters, fixed at 1.75 ms for every rate above 19200 baud (38 us
// would do at 921600), counted in whole milliseconds of the clock.
constexpr std::uint64_t INTER_FRAME_GAP_MS = 2;
// Bounds of the two clean-ups that keep replies in step: discarding input
// already waiting before a request, and waiting for quiet after a reply that
// failed its checks. A line that chatters on ends them at either bound.
constexpr std::uint64_t DISCARD_BOUND_MS = 20;
// When stale input is to be expected before a request: for this long after an
// exchange that went wrong (a reply that comes later than its time-out, the
// rest of a spoiled one, bytes after a stop), and when the line has been left
// alone this long since the last exchange (or never had one). Between exchanges
// that follow each other without trouble nothing can be waiting that the
// reply's header search would not skip, and the discard's read would only cost
// the host's wait for a first byte (5 ms with our serial layer) per request.
constexpr std::uint64_t STRAY_INPUT_WINDOW_MS = 10000;
constexpr std::uint64_t LINE_LEFT_ALONE_MS = 1000;
constexpr std::uint64_t QUIET_BOUND_MS = 100;
constexpr std::size_t CLEANUP_BOUND_BYTES = 2 * RX_BUFFER_SIZE;

class Link : public lx::LinkBase {
public:
    // Back to the state at load: nothing registered, buffers zero. The clock
    // and the console sink stay.
    void Reset();

    // Every exchange gives a status and, when it is Ok, the number of data
    // bytes, found at ReplyData(). A failed exchange is also noted in the
    // call's failure record. Without a read function every exchange fails at
    // once with Timeout. Once the call is stopped (Stopping()) an exchange
    // ends at its next poll and a new one sends nothing: Cancelled or
    // LineGone.

    // Before a request the input already waiting is discarded whenever some
    // may be there (see STRAY_INPUT_WINDOW_MS): a late reply, the rest of a
    // spoiled one. After a reply that failed its checks
    // (Checksum, WrongReply, Oversized, DeviceException) the exchange waits
    // until the line has been quiet for INTER_FRAME_GAP_MS before it returns,
    // so that the rest of that reply is not taken for the next one.

    // Reads `count` registers from `reg` (function 3) and receives the
    // standard reply.
    lx::Result ReadRegisters(std::uint16_t reg, std::uint16_t count);
    // Writes `value` to `reg` (function 6) and receives the echo, which must
    // repeat the request (WrongReply otherwise); length 0.
    lx::Result WriteRegister(std::uint16_t reg, std::uint16_t value);
    // Requests the spectrum block, waits `exposure` ms (the device integrates
    // meanwhile; in slices that poll for a stop) and receives the block reply, checksum included;
    // BadArgument, with nothing sent, for a negative exposure.
    lx::Result RequestSpectrum(std::int32_t exposure);

    // The data of the last successful reply.
    const std::uint8_t* ReplyData() const { return rx_ + dataOffset_; }

private:
    void SendRequest(std::uint8_t function, std::uint16_t reg, std::uint16_t word);
    // Reads at least one byte, at most `capacity`, behind those held; false
    // when none came within the idle time-out or the reply's deadline has
    // passed.
    bool ReadSome(std::size_t capacity);
    // Reads until `total` bytes are held, at most `chunk` per call and never
    // beyond `total`; the reply's deadline grows to that length.
    bool ReadUntil(std::int32_t total, std::size_t chunk);
    void StartReply();
    lx::Result ReceiveStandardReply(std::uint8_t function);
    lx::Result ReceiveEcho();
    lx::Result ReceiveBlockReply(std::uint8_t function);
    // Finishes an exception reply and fails with DeviceException.
    lx::Result ReceiveException();
    // Clears RxBuffer and notes the failure; after a reply that failed its
    // checks, first waits for quiet.
    lx::Result Fail(lx::Status why);
    // Reads and drops what has already arrived, until a read brings nothing.
    void DiscardInput();
    // Reads and drops until no byte has come for INTER_FRAME_GAP_MS.
    void AwaitQuiet();
    // Discards the input waiting when some may be there; true when the call
    // runs on and the request may go out.
    bool ReadyToSend();
    // Notes the end of an exchange that sent its request, and whether it went
    // wrong; passes the result on.
    lx::Result Finished(lx::Result result);

    std::size_t dataOffset_ = 0;
    std::uint64_t lastByteAt_ = 0;
    std::uint64_t replyStartAt_ = 0;
    std::uint64_t replyDeadlineMs_ = 0;  // from replyStartAt_
    bool exchanged_ = false;             // since Reset(): an exchange has ended
    std::uint64_t lastExchangeEndAt_ = 0;
    bool troubled_ = false;  // an exchange went wrong, at troubleAt_
    std::uint64_t troubleAt_ = 0;
};

}  // namespace lx9
