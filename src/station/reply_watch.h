// How much of a reply is still on its way, from the bytes the driver has
// been handed since its request. An LX5 reply announces its length in its
// header (55 AA, the command, the payload's length high byte first), so once
// the header has passed, the rest is known: a read can wait out a long reply
// in one sleep instead of waking for every piece the line brings (a
// spectrum of 512 pixels comes in a dozen pieces at 921600 baud).
//
// Only a hint for when to look at the line: nothing the driver receives
// depends on it. A reply that does not begin with a header (noise, a resync)
// leaves it unknown.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lxstation {

enum class Framing {
    None,  // lengths not known (the LX9's Modbus replies)
    Lx5,
};

class ReplyWatch {
public:
    // The replies from now on are read as `framing` says; the current one is
    // forgotten.
    void SetFraming(Framing framing);
    // A request has gone out: its reply begins.
    void Request();
    // The driver was handed `count` bytes of the reply.
    void Received(const std::uint8_t* data, std::size_t count);
    // Bytes of the reply that the driver has not been handed yet; 0 when that
    // is not known (no framing, the header incomplete or not a header).
    std::size_t Outstanding() const { return expected_ > seen_ ? expected_ - seen_ : 0; }

private:
    static constexpr std::size_t HEADER = 5;
    Framing framing_ = Framing::None;
    std::uint8_t header_[HEADER] = {};
    std::size_t seen_ = 0;      // bytes of the reply handed over
    std::size_t expected_ = 0;  // the whole reply's length; 0 while not known
};

}  // namespace lxstation
