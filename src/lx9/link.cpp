/*
 * Runs the three register exchanges over the host's serial functions. Each public exchange checks
 * for a stop and a read function, lets ReadyToSend drop stale input, sends the request, resets the
 * reply state in StartReply and hands over to one receiver. The receivers read through ReadUntil
 * and ReadSome, which enforce the idle time-out and the deadline that grows with the reply. Every
 * failure goes through Fail, which clears RxBuffer; Finished records the exchange's end and any
 * trouble, which decides whether the next request discards input first.
 */
#include "lx9/link.h"

#include <algorithm>
#include <cstring>

namespace lx9 {

// Clearing exchanged_ makes the first request after a reset discard waiting input.
void Link::Reset() {
    ForgetHost();
    dataOffset_ = 0;
    lastByteAt_ = 0;
    exchanged_ = false;
    troubled_ = false;
}

void Link::SendRequest(std::uint8_t function, std::uint16_t reg, std::uint16_t word) {
    const std::size_t n = BuildRequest(function, reg, word, tx_);
    // A failed write shows as a missing reply (or, for a handle, stops the call).
    SerialWrite(tx_, n);
}

bool Link::ReadSome(std::size_t capacity) {
    for (;;) {
        if (Stopping()) return false;
        const std::int32_t got = SerialRead(rx_ + rxCount_, capacity);
        // A call stopped during the read takes nothing more from the line:
        // bytes that came with the stop are not taken as its reply.
        if (Stopping()) return false;
        const std::uint64_t now = clock_->TickMs();
        if (got > 0) {
            rxCount_ += got;
            lastByteAt_ = now;
        }
        // The deadline is checked before a read's bytes count as success, so bytes arriving after
        // it still fail; the idle limit runs from the last byte, or from StartReply when none has
        // come.
        if (now - replyStartAt_ > replyDeadlineMs_) return false;
        if (got > 0) return true;
        if (now - lastByteAt_ > REPLY_IDLE_TIMEOUT_MS) return false;
    }
}

bool Link::ReadUntil(std::int32_t total, std::size_t chunk) {
    // The deadline only grows: for a 4096-byte spectrum block the total is 4102 and the deadline
    // 2000 + 4102 = 6102 ms.
    replyDeadlineMs_ = std::max(replyDeadlineMs_, ReplyDeadlineMs(total));
    while (rxCount_ < total) {
        const std::size_t missing = static_cast<std::size_t>(total - rxCount_);
        // Asking for no more than is missing leaves bytes after this frame on the line.
        if (!ReadSome(std::min(chunk, missing))) return false;
    }
    return true;
}

void Link::StartReply() {
    rxCount_ = 0;
    dataOffset_ = 0;
    // Both timers start here, so the idle limit and the deadline count from now, not from the
    // request.
    lastByteAt_ = clock_->TickMs();
    replyStartAt_ = lastByteAt_;
    replyDeadlineMs_ = ReplyDeadlineMs(static_cast<std::int32_t>(BLOCK_DATA_OFFSET));
    StartWaiting();
}

void Link::DiscardInput() {
    const std::uint64_t start = clock_->TickMs();
    std::size_t dropped = 0;
    // Ends on an empty read, after CLEANUP_BOUND_BYTES or after DISCARD_BOUND_MS, so a chattering
    // line cannot hold the request back.
    while (dropped < CLEANUP_BOUND_BYTES && !Stopping()) {
        const std::int32_t got = SerialRead(rx_, BLOCK_READ_CHUNK);
        if (got == 0) break;
        dropped += static_cast<std::size_t>(got);
        if (clock_->TickMs() - start > DISCARD_BOUND_MS) break;
    }
    rxCount_ = 0;
}

void Link::AwaitQuiet() {
    const std::uint64_t start = clock_->TickMs();
    std::uint64_t lastByte = start;
    std::size_t dropped = 0;
    while (dropped < CLEANUP_BOUND_BYTES && !Stopping()) {
        const std::int32_t got = SerialRead(rx_, BLOCK_READ_CHUNK);
        const std::uint64_t now = clock_->TickMs();
        if (got > 0) {
            dropped += static_cast<std::size_t>(got);
            lastByte = now;
        } else if (now - lastByte >= INTER_FRAME_GAP_MS) {
            break;
        }
        if (now - start > QUIET_BOUND_MS) break;
    }
}

bool Link::ReadyToSend() {
    const std::uint64_t now = clock_->TickMs();
    // Input is expected before the first exchange, after 1000 ms without one, or within 10 s of a
    // failed one: a failure at 5000 ms makes each request up to 15000 ms discard first.
    const bool strayLikely = !exchanged_ || now - lastExchangeEndAt_ >= LINE_LEFT_ALONE_MS ||
                             (troubled_ && now - troubleAt_ <= STRAY_INPUT_WINDOW_MS);
    if (strayLikely) DiscardInput();
    // A stop during the discard keeps the request from going out.
    return !Stopping();
}

lx::Result Link::Finished(lx::Result result) {
    lastExchangeEndAt_ = clock_->TickMs();
    exchanged_ = true;
    if (!result.Ok()) {
        // troubled_ stays set; only the time window in ReadyToSend lets old trouble expire.
        troubled_ = true;
        troubleAt_ = lastExchangeEndAt_;
    }
    return result;
}

lx::Result Link::Fail(lx::Status why) {
    // Only a reply that arrived wrong can have more bytes behind it; a time-out or a stop returns
    // at once.
    switch (why) {
        case lx::Status::Checksum:
        case lx::Status::WrongReply:
        case lx::Status::Oversized:
        case lx::Status::DeviceException:
            AwaitQuiet();
            break;
        default:
            break;
    }
    // All of RxBuffer is zeroed, not only the bytes held, and dataOffset_ is reset, so ReplyData()
    // shows zeros.
    std::memset(rx_, 0, sizeof rx_);
    rxCount_ = 0;
    dataOffset_ = 0;
    return Note(lx::Result::Failed(why));
}

lx::Result Link::ReceiveException() {
    // Its read status is not used: whether the rest arrives or not, the result is DeviceException.
    ReadUntil(static_cast<std::int32_t>(EXCEPTION_REPLY_LENGTH), 1);
    return Fail(lx::Status::DeviceException);
}

// One byte per read throughout: whatever follows the reply on the line
// belongs to someone else.
lx::Result Link::ReceiveStandardReply(std::uint8_t function) {
    // The second byte decides the frame's kind: an exception flag switches to the exception path
    // before any byte count is read.
    if (!ReadUntil(2, 1)) return Fail(WaitFailure());
    if ((rx_[1] & EXCEPTION_FLAG) != 0) return ReceiveException();
    if (!ReadUntil(3, 1)) return Fail(WaitFailure());
    // Byte 2 counts the data bytes that follow; the frame is complete after them and the two
    // checksum bytes.
    const std::int32_t n = rx_[2];
    if (!ReadUntil(n + static_cast<std::int32_t>(STANDARD_DATA_OFFSET + CHECKSUM_LENGTH), 1))
        return Fail(WaitFailure());
    const lx::Status check = CheckReply(rx_, static_cast<std::size_t>(rxCount_), function);
    if (check != lx::Status::Ok) return Fail(check);
    dataOffset_ = STANDARD_DATA_OFFSET;
    return lx::Result::Received(n);
}

lx::Result Link::ReceiveEcho() {
    if (!ReadUntil(2, 1)) return Fail(WaitFailure());
    if ((rx_[1] & EXCEPTION_FLAG) != 0) return ReceiveException();
    if (!ReadUntil(static_cast<std::int32_t>(ECHO_LENGTH), 1)) return Fail(WaitFailure());
    const lx::Status check = CheckReply(rx_, ECHO_LENGTH, FN_WRITE_SINGLE_REGISTER);
    if (check != lx::Status::Ok) return Fail(check);
    // A valid echo repeats the request byte for byte; the checksum check runs first, so a
    // corrupted echo reports Checksum rather than WrongReply.
    if (std::memcmp(rx_, tx_, ECHO_LENGTH) != 0) return Fail(lx::Status::WrongReply);
    return lx::Result::Received(0);
}

lx::Result Link::ReceiveBlockReply(std::uint8_t function) {
    // Up to two bytes first, since the header search needs two to judge a start.
    if (!ReadSome(2)) return Fail(WaitFailure());
    // Header search: drop what comes before the byte ahead of a function
    // code, keeping the last byte held, which may be the address.
    std::size_t dropped = 0;
    for (;;) {
        if (rxCount_ >= 2) {
            // Held AA BB 03 gives s = 1 and leaves BB 03, a start; held AA BB, with no function
            // code, gives s = 1 and keeps BB while the next byte is read.
            const std::size_t s = BlockStartOffset(rx_, static_cast<std::size_t>(rxCount_));
            if (s > 0) {
                std::memmove(rx_, rx_ + s, static_cast<std::size_t>(rxCount_) - s);
                rxCount_ -= static_cast<std::int32_t>(s);
                dropped += s;
            }
            if (IsBlockStart(rx_, static_cast<std::size_t>(rxCount_))) break;
            // Every dropped byte counts, so a stream that never shows a function code fails after
            // MAX_NOISE_BYTES even without a silent gap.
            if (dropped > MAX_NOISE_BYTES) return Fail(lx::Status::WrongReply);
        }
        if (!ReadSome(1)) return Fail(WaitFailure());
    }
    if ((rx_[1] & EXCEPTION_FLAG) != 0) return ReceiveException();
    if (!ReadUntil(static_cast<std::int32_t>(BLOCK_DATA_OFFSET), 1)) return Fail(WaitFailure());

    // The length is two bytes, high first: 0x10 0x00 gives 4096.
    const std::int32_t length = rx_[2] * 256 + rx_[3];
    if (length > MAX_BLOCK_LENGTH) return Fail(lx::Status::Oversized);
    // The checksum too: left in the line it would start the next reply.
    if (!ReadUntil(length + static_cast<std::int32_t>(BLOCK_DATA_OFFSET + CHECKSUM_LENGTH), BLOCK_READ_CHUNK))
        return Fail(WaitFailure());
    const lx::Status check = CheckReply(rx_, static_cast<std::size_t>(rxCount_), function);
    if (check != lx::Status::Ok) return Fail(check);
    dataOffset_ = BLOCK_DATA_OFFSET;
    return lx::Result::Received(length);
}

lx::Result Link::ReadRegisters(std::uint16_t reg, std::uint16_t count) {
    // These early refusals skip Finished: nothing was sent, so neither the exchange time nor the
    // trouble record changes.
    if (Stopping()) return Fail(StopStatus());
    // Without a read function nothing can ever arrive.
    if (!host_.CanRead()) return Fail(lx::Status::Timeout);
    if (!ReadyToSend()) return Fail(StopStatus());
    // For function 3 the second word is the number of registers.
    SendRequest(FN_READ_HOLDING_REGISTERS, reg, count);
    StartReply();
    return Finished(ReceiveStandardReply(FN_READ_HOLDING_REGISTERS));
}

lx::Result Link::WriteRegister(std::uint16_t reg, std::uint16_t value) {
    if (Stopping()) return Fail(StopStatus());
    if (!host_.CanRead()) return Fail(lx::Status::Timeout);
    if (!ReadyToSend()) return Fail(StopStatus());
    SendRequest(FN_WRITE_SINGLE_REGISTER, reg, value);
    StartReply();
    return Finished(ReceiveEcho());
}

lx::Result Link::RequestSpectrum(std::int32_t exposure) {
    if (Stopping()) return Fail(StopStatus());
    if (exposure < 0) return Fail(lx::Status::BadArgument);
    if (!host_.CanRead()) return Fail(lx::Status::Timeout);
    if (!ReadyToSend()) return Fail(StopStatus());
    SendRequest(FN_READ_HOLDING_REGISTERS, REG_SPECTRUM, REG_SPECTRUM_COUNT);
    // A stop during the exposure still passes through Finished as trouble, since the device may
    // answer later and the next request must discard that reply.
    if (!Pause(static_cast<std::uint32_t>(exposure))) return Finished(Fail(StopStatus()));
    // The idle time-out counts from the end of the exposure.
    StartReply();
    return Finished(ReceiveBlockReply(FN_READ_HOLDING_REGISTERS));
}

}  // namespace lx9
