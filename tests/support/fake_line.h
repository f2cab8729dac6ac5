// A scripted serial line in place of the host's write and read functions.
// It records every write with its virtual time, hands every write to a
// responder (the fake device), and serves queued reply bytes to reads, each
// queued piece becoming readable at a chosen virtual time. A read that finds
// nothing advances the virtual clock by `pollStepMs`.
//
// The C callbacks carry no user pointer, so one line is installed at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "virtual_clock.h"

namespace lxtest {

using Bytes = std::vector<std::uint8_t>;

class FakeLine {
public:
    explicit FakeLine(VirtualClock& clock);
    ~FakeLine();
    FakeLine(const FakeLine&) = delete;
    FakeLine& operator=(const FakeLine&) = delete;

    // Callbacks with the host-function signatures, routed to the installed line.
    static std::int64_t Write(const std::uint8_t* data, std::uint64_t length);
    static std::int64_t Read(std::uint8_t* buffer, std::uint64_t capacity);
    // The same as a handle's pair (the user pointer is ignored).
    static std::int64_t WriteEx(void* user, const std::uint8_t* data, std::uint64_t length);
    static std::int64_t ReadEx(void* user, std::uint8_t* buffer, std::uint64_t capacity);

    // Called with every request written, after it is recorded.
    using Responder = std::function<void(const Bytes& request)>;
    void SetResponder(Responder responder) { responder_ = std::move(responder); }

    // Makes `bytes` readable `delayMs` after now (after earlier pieces).
    void Queue(const Bytes& bytes, std::uint64_t delayMs = 0);
    // Most bytes one read hands over (0: no limit beyond the capacity).
    void SetMaxChunk(std::size_t n) { maxChunk_ = n; }
    // Replaces the result of the next reads, without touching the buffer
    // (for a read function that misbehaves: negative, or above capacity).
    void ForceReadResults(std::deque<std::int64_t> results) { forced_ = std::move(results); }
    // From now on every write is recorded but returns -1 (the host lost its line).
    void FailWrites() { writesFail_ = true; }

    const std::vector<Bytes>& Writes() const { return writes_; }
    const std::vector<std::uint64_t>& WriteTimes() const { return writeTimes_; }
    std::size_t Pending() const;
    std::size_t ReadCalls() const { return readCalls_; }
    std::size_t LargestCapacity() const { return largestCapacity_; }
    // The same, of the reads since the last write (the reply's reads).
    std::size_t LargestCapacitySinceWrite() const { return largestSinceWrite_; }
    void ClearWrites() {
        writes_.clear();
        writeTimes_.clear();
    }
    VirtualClock& Clock() { return clock_; }

    std::uint64_t pollStepMs = 1;

private:
    struct Piece {
        Bytes bytes;
        std::size_t offset;
        std::uint64_t readyAt;
    };
    std::int64_t DoRead(std::uint8_t* buffer, std::uint64_t capacity);

    VirtualClock& clock_;
    Responder responder_;
    std::deque<Piece> pending_;
    std::deque<std::int64_t> forced_;
    bool writesFail_ = false;
    std::vector<Bytes> writes_;
    std::vector<std::uint64_t> writeTimes_;
    std::size_t maxChunk_ = 0;
    std::size_t readCalls_ = 0;
    std::size_t largestCapacity_ = 0;
    std::size_t largestSinceWrite_ = 0;
};

// Hex text of bytes, "55 aa 50", for readable assertions.
std::string Hex(const Bytes& bytes);
Bytes FromHex(const std::string& text);

}  // namespace lxtest
