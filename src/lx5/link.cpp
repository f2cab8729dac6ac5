#include "lx5/link.h"

#include <cstring>

#include "lx5/frame.h"

namespace lx5 {

void Link::Reset() {
    ForgetHost();
    std::memset(tx_, 0, sizeof tx_);
    std::memset(rx_, 0, sizeof rx_);
    txLength_ = 0;
    rxCount_ = 0;
}

Link::Gathered Link::Gather(std::uint32_t timeoutMs, bool busyTest) {
    clock_->SleepMs(1);
    const std::uint64_t start = clock_->TickMs();
    auto expired = [&] { return clock_->TickMs() - start > timeoutMs; };

    rxCount_ = 0;
    std::memset(rx_, 0, 200);

    // Header: 55 AA, command, two length bytes; noise before it is dropped.
    rxCount_ += SerialRead(rx_, 2);
    while (rxCount_ < 5) {
        rxCount_ += SerialRead(rx_ + rxCount_, static_cast<std::size_t>(5 - rxCount_));
        rxCount_ = ResyncFrame(rx_, static_cast<std::uint16_t>(rxCount_));
        if (expired()) return Gathered::TimedOut;
    }

    if (busyTest && rx_[2] == CMD_BUSY) {
        console_.Printf("warning: sensor busy\n");
        return Gathered::Busy;
    }

    const std::int32_t length = rx_[3] * 256 + rx_[4];
    if (length > MAX_REPLY_PAYLOAD) return Gathered::Oversized;
    // Always ask for 10: bytes beyond the frame are held and ignored.
    while (rxCount_ < length + 7) {
        rxCount_ += SerialRead(rx_ + rxCount_, 10);
        if (expired()) return Gathered::TimedOut;
    }
    return Gathered::Frame;
}

void Link::DumpReply() {
    static const char kHex[] = "0123456789abcdef";
    static const char kLabel[] = "Data from sensor: ";
    char line[sizeof kLabel + 50 * 3 + 1];
    std::size_t n = sizeof kLabel - 1;
    std::memcpy(line, kLabel, n);
    const std::int32_t shown = rxCount_ < 50 ? rxCount_ : 50;
    for (std::int32_t i = 0; i < shown; ++i) {
        line[n++] = kHex[rx_[i] >> 4];
        line[n++] = kHex[rx_[i] & 0x0F];
        line[n++] = ' ';
    }
    line[n++] = '\n';
    console_.Write(std::string_view(line, n), false);
}

std::int64_t Link::CheckReply(std::uint8_t command) {
    DumpReply();
    rxCount_ = ParseReply(rx_, static_cast<std::uint16_t>(rxCount_), command, rx_);
    return rxCount_;
}

std::int64_t Link::ReceiveReply(std::uint8_t command) {
    switch (Gather(UNTIMED_QUERY_BOUND_MS, false)) {
        case Gathered::Frame:
            return CheckReply(command);
        case Gathered::Oversized:
            return ERR_LENGTH;
        case Gathered::TimedOut:
        case Gathered::Busy:
            break;
    }
    return ERR_TIMEOUT;
}

std::int64_t Link::ReceiveReplyTimed(std::uint8_t command, std::uint32_t timeoutMs) {
    if (Gather(timeoutMs, true) != Gathered::Frame) return TRANSACTION_FAILED;
    return CheckReply(command);
}

std::int64_t Link::QueryUntimed(std::uint8_t command) {
    const std::uint8_t zero = 0x00;
    txLength_ = static_cast<std::size_t>(BuildFrame(command, 1, &zero, tx_));
    WriteTx();
    return ReceiveReply(command);
}

std::int64_t Link::Transact(std::uint8_t command, const std::uint8_t* payload, std::size_t length) {
    if (length > MAX_REQUEST_PAYLOAD) return ERR_LENGTH;
    const std::int32_t built = BuildFrame(command, static_cast<std::uint16_t>(length), payload, tx_);
    if (built < 0) return ERR_ARGUMENT;
    txLength_ = static_cast<std::size_t>(built);
    WriteTx();
    for (int i = 0; i < TRANSACTION_ATTEMPTS; ++i) {
        const std::int64_t r = ReceiveReplyTimed(command, GENERIC_TIMEOUT_MS);
        if (r != TRANSACTION_FAILED) return r;
        if (i % 2 == 0) {
            console_.Printf("send command again\n");
            WriteTx();
        }
        console_.Printf("warning  try %d times: date not enough,try again!!\n", i);
    }
    console_.Printf("ERROR date not enough,retunr !!\n");
    return TRANSACTION_FAILED;
}

std::int64_t Link::TransactSpectrum(std::int32_t exposure) {
    const std::uint8_t zero = 0x00;
    txLength_ = static_cast<std::size_t>(BuildFrame(CMD_GET_SPECTRUM, 1, &zero, tx_));
    WriteTx();
    // Two milliseconds per exposure unit plus two seconds, kept within the
    // 32-bit range instead of wrapping to a time-out shorter than the exposure.
    std::int64_t timeout = 2 * static_cast<std::int64_t>(exposure) + 2000;
    if (timeout < 0) timeout = 0;
    if (timeout > UINT32_MAX) timeout = UINT32_MAX;
    for (int i = 0; i < TRANSACTION_ATTEMPTS; ++i) {
        const std::int64_t r = ReceiveReplyTimed(CMD_GET_SPECTRUM, static_cast<std::uint32_t>(timeout));
        if (static_cast<std::uint64_t>(r) < static_cast<std::uint64_t>(TRANSACTION_FAILED)) return r;
        if (i % 5 == 0) {
            console_.Printf("send command again\n");
            WriteTx();
        }
        console_.Printf("warning  try %d times: date not enough,try again!!\n", i);
    }
    return TRANSACTION_FAILED;
}

}  // namespace lx5
