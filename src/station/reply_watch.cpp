/*
 * Tracks how much of the current reply is still to come. Request zeroes both counts; Received
 * copies the first five bytes into header_, and once they are complete it reads the announced
 * payload length into expected_, which Outstanding compares with seen_.
 */
#include "station/reply_watch.h"

#include "lx5/frame.h"
#include "lx5/link.h"

namespace lxstation {

void ReplyWatch::SetFraming(Framing framing) {
    framing_ = framing;
    Request();
}

void ReplyWatch::Request() {
    seen_ = 0;
    expected_ = 0;
}

void ReplyWatch::Received(const std::uint8_t* data, std::size_t count) {
    if (framing_ == Framing::None || data == nullptr) return;
    const bool headerOpen = seen_ < HEADER;
    for (std::size_t i = 0; seen_ + i < HEADER && i < count; ++i) header_[seen_ + i] = data[i];
    seen_ += count;
    // Only the call that completes the header sets expected_. Later calls only add to seen_.
    if (!headerOpen || seen_ < HEADER) return;
    if (header_[0] != lx5::SYNC1 || header_[1] != lx5::SYNC2) return;
    const std::size_t length = static_cast<std::size_t>(header_[3]) * 256 + header_[4];
    if (length > static_cast<std::size_t>(lx5::MAX_REPLY_PAYLOAD)) return;
    expected_ = length + static_cast<std::size_t>(lx5::FRAME_OVERHEAD);
}

}  // namespace lxstation
