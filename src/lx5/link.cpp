/*
 * Runs one request and reply exchange with the sensor over shared buffers. A call builds its frame
 * into tx_ and sends it with WriteTx; Gather then fills rx_ by reading the header, resynchronising
 * on 55 AA, and reading on until the whole frame is held, time runs out or a stop is asked.
 * CheckReply parses rx_ in place, leaving the payload in rx_ and its length, or a negative code,
 * in rxCount_. Transact and TransactSpectrum retry up to TRANSACTION_ATTEMPTS times, resending the
 * kept frame through Retry, and keep the first failure that was not a time-out.
 */
#include "lx5/link.h"

#include <cstring>

#include "lx5/frame.h"

namespace lx5 {
namespace {

// What a failed frame check means to the caller.
lx::Status StatusOfFrameCode(std::int32_t code) {
    // ERR_LENGTH covers a hold too short for a frame as well as a length larger than the hold.
    switch (code) {
        case ERR_CRC:
            return lx::Status::Checksum;
        case ERR_LENGTH:
            return lx::Status::Oversized;
        case ERR_ARGUMENT:
            return lx::Status::BadArgument;
        default:  // ERR_HEADER, ERR_COMMAND
            return lx::Status::WrongReply;
    }
}

}  // namespace

// txLength_ at 0 marks no frame kept for resending.
void Link::Reset() {
    ForgetHost();
    txLength_ = 0;
}

lx::Status Link::Gather(std::uint32_t timeoutMs, bool busyTest) {
    if (Stopping()) return StopStatus();
    clock_->SleepMs(1);
    const std::uint64_t start = clock_->TickMs();
    // The time-out counts from after the 1 ms sleep and is tested only between reads, so a slow
    // read can run past it.
    auto expired = [&] { return clock_->TickMs() - start > timeoutMs; };

    StartWaiting();
    rxCount_ = 0;
    std::memset(rx_, 0, 200);

    // Header: 55 AA, command, two length bytes; noise before it is dropped.
    rxCount_ += SerialRead(rx_, 2);
    if (Stopping()) return StopStatus();
    while (rxCount_ < 5) {
        rxCount_ += SerialRead(rx_ + rxCount_, static_cast<std::size_t>(5 - rxCount_));
        rxCount_ = ResyncFrame(rx_, static_cast<std::uint16_t>(rxCount_));
        if (expired() || Stopping()) return WaitFailure();
    }

    // A busy reply is known by its command byte alone, before its length is read.
    if (busyTest && rx_[2] == CMD_BUSY) {
        console_.Printf("warning: sensor busy\n");
        return lx::Status::Busy;
    }

    const std::int32_t length = rx_[3] * 256 + rx_[4];
    // The length is checked before the rest is read, so no read loop is sized by an unchecked
    // length.
    if (length > MAX_REPLY_PAYLOAD) return lx::Status::Oversized;
    // Always ask for 10: bytes beyond the frame are held and ignored.
    while (rxCount_ < length + 7) {
        rxCount_ += SerialRead(rx_ + rxCount_, 10);
        if (expired() || Stopping()) return WaitFailure();
    }
    return lx::Status::Ok;
}

void Link::DumpReply() {
    static const char HEX_DIGITS[] = "0123456789abcdef";
    static const char DUMP_LABEL[] = "Data from sensor: ";
    // Room for the label with its NUL, three characters for each of at most 50 bytes, and the
    // newline.
    char line[sizeof DUMP_LABEL + 50 * 3 + 1];
    std::size_t n = sizeof DUMP_LABEL - 1;
    std::memcpy(line, DUMP_LABEL, n);
    const std::int32_t shown = rxCount_ < 50 ? rxCount_ : 50;
    for (std::int32_t i = 0; i < shown; ++i) {
        line[n++] = HEX_DIGITS[rx_[i] >> 4];
        line[n++] = HEX_DIGITS[rx_[i] & 0x0F];
        line[n++] = ' ';
    }
    line[n++] = '\n';
    console_.Write(std::string_view(line, n), false);
}

lx::Result Link::CheckReply(std::uint8_t command) {
    DumpReply();
    // The payload is moved over rx_ itself; rxCount_ becomes its length or a negative frame code.
    rxCount_ = ParseReply(rx_, static_cast<std::uint16_t>(rxCount_), command, rx_);
    if (rxCount_ < 0) return lx::Result::Failed(StatusOfFrameCode(rxCount_));
    return lx::Result::Received(rxCount_);
}

void Link::Retry(int attempt, int resendEvery) {
    // Attempt 0 always resends; with resendEvery 2 attempts 0, 2, 4 resend, and with 5 attempts 0,
    // 5, 10.
    if (attempt % resendEvery == 0) {
        console_.Printf("send command again\n");
        WriteTx();
    }
    console_.Printf("warning  try %d times: date not enough,try again!!\n", attempt);
}

// Only the first status other than Timeout is kept: Timeout, Busy, Timeout leaves Busy.
void Link::Keep(lx::Status& kept, lx::Status attempt) {
    if (kept == lx::Status::Timeout) kept = attempt;
}

lx::Result Link::QueryUntimed(std::uint8_t command) {
    if (Stopping()) return Stopped();
    const std::uint8_t zero = 0x00;
    // A one-byte zero payload, so an 8-byte frame.
    txLength_ = static_cast<std::size_t>(BuildFrame(command, 1, &zero, tx_));
    WriteTx();
    // A busy reply is not told apart here: it fails the query's checks.
    const lx::Status gathered = Gather(UNTIMED_QUERY_BOUND_MS, false);
    return Note(gathered == lx::Status::Ok ? CheckReply(command) : lx::Result::Failed(gathered));
}

lx::Result Link::Transact(std::uint8_t command, const std::uint8_t* payload, std::size_t length) {
    if (Stopping()) return Stopped();
    // Tested before the length is narrowed to 16 bits for BuildFrame.
    if (length > MAX_REQUEST_PAYLOAD) return Note(lx::Result::Failed(lx::Status::Oversized));
    const std::int32_t built = BuildFrame(command, static_cast<std::uint16_t>(length), payload, tx_);
    if (built < 0) return Note(lx::Result::Failed(lx::Status::BadArgument));
    txLength_ = static_cast<std::size_t>(built);
    WriteTx();
    lx::Status kept = lx::Status::Timeout;
    // Each attempt waits up to GENERIC_TIMEOUT_MS.
    for (int i = 0; i < TRANSACTION_ATTEMPTS; ++i) {
        const lx::Status gathered = Gather(GENERIC_TIMEOUT_MS, true);
        // A frame that fails its checks is an answer too: no retry.
        if (gathered == lx::Status::Ok) return Note(CheckReply(command));
        if (Stopping()) return Stopped();
        Keep(kept, gathered);
        Retry(i, 2);
    }
    console_.Printf("ERROR date not enough,retunr !!\n");
    return Note(lx::Result::Failed(kept));
}

lx::Result Link::TransactSpectrum(std::int32_t exposure) {
    if (Stopping()) return Stopped();
    const std::uint8_t zero = 0x00;
    txLength_ = static_cast<std::size_t>(BuildFrame(CMD_GET_SPECTRUM, 1, &zero, tx_));
    WriteTx();
    // Two milliseconds per exposure unit plus two seconds, kept within the
    // 32-bit range instead of wrapping to a time-out shorter than the exposure.
    std::int64_t timeout = 2 * static_cast<std::int64_t>(exposure) + 2000;
    if (timeout < 0) timeout = 0;
    if (timeout > UINT32_MAX) timeout = UINT32_MAX;
    lx::Status kept = lx::Status::Timeout;
    for (int i = 0; i < TRANSACTION_ATTEMPTS; ++i) {
        lx::Status attempt = Gather(static_cast<std::uint32_t>(timeout), true);
        // Unlike Transact, a reply that fails its checks is retried here, its status kept as the
        // attempt's.
        if (attempt == lx::Status::Ok) {
            const lx::Result reply = CheckReply(CMD_GET_SPECTRUM);
            if (reply.Ok()) return reply;
            attempt = reply.status;
        }
        if (Stopping()) return Stopped();
        Keep(kept, attempt);
        Retry(i, 5);
    }
    return Note(lx::Result::Failed(kept));
}

}  // namespace lx5
