/*
 * Static callbacks reach the one installed FakeLine through a file-level pointer. Each write is
 * recorded with its virtual time before the failure flag or the responder acts. Reads first
 * consume forced results, then drain queued pieces whose ready time has come. A read that hands
 * over nothing advances the clock by pollStepMs, so waiting loops make progress. Hex and FromHex
 * convert bytes to and from spaced hex text.
 */
#include "fake_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lxtest {
namespace {
FakeLine* g_installed = nullptr;
}

FakeLine::FakeLine(VirtualClock& clock) : clock_(clock) { g_installed = this; }

FakeLine::~FakeLine() {
    if (g_installed == this) g_installed = nullptr;
}

std::int64_t FakeLine::Write(const std::uint8_t* data, std::uint64_t length) {
    FakeLine* line = g_installed;
    // With no line installed, writes fail while reads return 0.
    if (line == nullptr) return -1;
    Bytes request(data, data + length);
    line->writes_.push_back(request);
    line->writeTimes_.push_back(line->clock_.Now());
    // Resetting here makes LargestCapacitySinceWrite cover only the reads that follow this
    // request.
    line->largestSinceWrite_ = 0;
    // A failing write is still recorded but never reaches the responder.
    if (line->writesFail_) return -1;
    if (line->responder_) line->responder_(request);
    return static_cast<std::int64_t>(length);
}

std::int64_t FakeLine::WriteEx(void*, const std::uint8_t* data, std::uint64_t length) { return Write(data, length); }

std::int64_t FakeLine::ReadEx(void*, std::uint8_t* buffer, std::uint64_t capacity) { return Read(buffer, capacity); }

std::int64_t FakeLine::Read(std::uint8_t* buffer, std::uint64_t capacity) {
    FakeLine* line = g_installed;
    if (line == nullptr) return 0;
    return line->DoRead(buffer, capacity);
}

std::int64_t FakeLine::DoRead(std::uint8_t* buffer, std::uint64_t capacity) {
    ++readCalls_;
    largestCapacity_ = std::max<std::size_t>(largestCapacity_, capacity);
    largestSinceWrite_ = std::max<std::size_t>(largestSinceWrite_, capacity);
    if (!forced_.empty()) {
        const std::int64_t result = forced_.front();
        forced_.pop_front();
        // Forced results take virtual time like an empty poll, so a loop fed -1 still sees the
        // clock move.
        clock_.Advance(pollStepMs);
        return result;
    }
    std::uint64_t placed = 0;
    std::uint64_t limit = maxChunk_ != 0 ? std::min<std::uint64_t>(capacity, maxChunk_) : capacity;
    // Stops at the limit, an empty queue or a piece not yet ready; pieces of 5 and 3 bytes with
    // limit 6 yield 5, then 1, leaving offset 1.
    while (placed < limit && !pending_.empty() && pending_.front().readyAt <= clock_.Now()) {
        Piece& piece = pending_.front();
        const std::uint64_t take = std::min<std::uint64_t>(limit - placed, piece.bytes.size() - piece.offset);
        std::memcpy(buffer + placed, piece.bytes.data() + piece.offset, take);
        placed += take;
        piece.offset += take;
        if (piece.offset == piece.bytes.size()) pending_.pop_front();
    }
    if (placed == 0) clock_.Advance(pollStepMs);
    return static_cast<std::int64_t>(placed);
}

void FakeLine::Queue(const Bytes& bytes, std::uint64_t delayMs) {
    std::uint64_t readyAt = clock_.Now() + delayMs;
    // Clamping to the last piece's time keeps delivery in queue order even when a later piece has
    // a shorter delay.
    if (!pending_.empty()) readyAt = std::max(readyAt, pending_.back().readyAt);
    pending_.push_back(Piece{bytes, 0, readyAt});
}

std::size_t FakeLine::Pending() const {
    std::size_t n = 0;
    for (const Piece& p : pending_) n += p.bytes.size() - p.offset;
    return n;
}

std::string Hex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : " %02x", bytes[i]);
        out += buf;
    }
    return out;
}

Bytes FromHex(const std::string& text) {
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            continue;
        value = value * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    // A lone trailing digit throws, while non-hex characters such as spaces are skipped.
    if (digits != 0) throw std::invalid_argument("odd number of hex digits: " + text);
    return out;
}

}  // namespace lxtest
