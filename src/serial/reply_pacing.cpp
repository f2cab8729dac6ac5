#include "serial/reply_pacing.h"

#include <algorithm>

#include "serial/serial_port.h"

namespace serial {
namespace {

// A serial line carries 10 bits per byte (8N1).
constexpr std::uint64_t BITS_PER_BYTE = 10;

}  // namespace

void ReplyPacing::WaitOutRest(CSerialPort& port, int baud, std::size_t rest,
                              const std::function<void(std::uint32_t)>& sleepMs,
                              const std::function<bool()>& stopping) {
    // The reply's length unknown, or bytes at hand: read as usual. (Most of
    // the driver's reads are served from what the port holds.)
    if (!pacing_ || rest == 0 || port.bytesHeld() != 0 || baud <= 0) return;
    int available = port.bytesAvailable();
    // A platform that does not say what it holds, or bytes waiting there.
    if (available != 0) return;
    while (!(stopping && stopping()) && static_cast<std::size_t>(available) < rest && available < MOST_HELD) {
        const std::uint64_t left = rest - static_cast<std::size_t>(available);
        const std::uint64_t us = left * BITS_PER_BYTE * 1000000 / static_cast<std::uint64_t>(baud);
        if (us < MIN_US) return;
        sleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>((us - MARGIN_US) / 1000, SLICE_MS)));
        const int now = port.bytesAvailable();
        // Nothing came while asleep: the reply has paused or stopped.
        if (now <= available) {
            pacing_ = false;
            return;
        }
        available = now;
    }
}

std::chrono::milliseconds ReplyPacing::FirstByteWait(bool answered, std::uint32_t quietMs,
                                                     std::chrono::milliseconds usual) const {
    if (answered || quietMs == 0) return usual;
    const auto end = requested_ + std::chrono::milliseconds(static_cast<std::int64_t>(quietMs) + QUIET_MARGIN_MS);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return std::max(left, usual);
}

}  // namespace serial
