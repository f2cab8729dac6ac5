// How much of a reply is still on its way, from its request and the bytes
// the driver has been handed since. An LX5 reply announces its length in its
// header (55 AA, the command, the payload's length high byte first); so does
// the LX9's spectrum block, the reply to a read of the spectrum registers
// (address, function, the data's length high byte first). Once the header
// has passed, the rest is known: a read can sleep through most of a long
// reply instead of waking for every piece the line brings (a spectrum of 512
// pixels comes in a dozen pieces at 921600 baud, an LX9 spectrum in 45).
//
// An LX5 spectrum request also says how long the line stays quiet before
// its reply: the device integrates for the exposure that the last exposure
// request set, and answers after it.
//
// Only a hint for when to look at the line: nothing the driver receives
// depends on it. A reply that does not begin with a header (noise, a resync)
// leaves it unknown. Used by the acquisition layer's serial line and by
// lx5test's read function.
//
// An LX5 reply is also gathered and judged as the driver does (bytes before
// 55 AA dropped): once whole, another command than the request's or a
// checksum that does not match makes it known to be bad; so does a header
// that announces more than a reply holds, at once. The layer then need not
// wait for another reply to the same request (line.h, CutAfterBadReply).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lx {

enum class Framing {
    None,  // lengths not known
    Lx5,
    Lx9,  // the spectrum block alone; other Modbus replies are short
};

class ReplyWatch {
public:
    // The replies from now on are read as `framing` says; the current one is
    // forgotten.
    void SetFraming(Framing framing);
    // A request (`count` bytes) has gone out: its reply begins.
    void Request(const std::uint8_t* request, std::size_t count);
    // The driver was handed `count` bytes of the reply.
    void Received(const std::uint8_t* data, std::size_t count);
    // Bytes of the reply that the driver has not been handed yet; 0 when that
    // is not known (no framing, the header incomplete or not a header).
    std::size_t Outstanding() const { return expected_ > seen_ ? expected_ - seen_ : 0; }
    // Whether a byte of a watched reply (LX5, the LX9's spectrum block) has
    // been handed over since the request.
    bool Answered() const { return seen_ != 0; }
    // LX5: for a spectrum request, the exposure that the last exposure
    // request asked for (its unit taken as a millisecond, as the library's
    // time-outs and the emulator take it): the device integrates that long
    // before it answers. 0 for any other request, or when no exposure
    // request has been seen.
    std::uint32_t QuietMs() const { return quietMs_; }

    // The reply to the last request is known to be bad: why (LX_CHECKSUM,
    // LX_WRONG_REPLY, LX_OVERSIZED), LX_OK while it is not.
    std::int32_t Bad() const { return bad_; }
    // Replies that ended (whole, or known bad from their header) since the
    // last ForgetEnded.
    int Ended() const { return ended_; }
    void ForgetEnded() { ended_ = 0; }

private:
    static constexpr std::size_t HEADER = 5;  // the longer of the two
    std::size_t HeaderLength() const { return framing_ == Framing::Lx5 ? 5 : 4; }
    void Measure();
    // LX5: the reply gathered into frame_ and, once whole, checked.
    void Judge(const std::uint8_t* data, std::size_t count);
    void Judged(std::int32_t bad);
    Framing framing_ = Framing::None;
    bool block_ = false;  // LX9: the request asked for the spectrum block
    std::uint8_t header_[HEADER] = {};
    std::size_t seen_ = 0;        // bytes of the reply handed over
    std::size_t expected_ = 0;    // the whole reply's length; 0 while not known
    std::uint32_t exposure_ = 0;  // LX5: the last exposure requested
    std::uint32_t quietMs_ = 0;
    int command_ = -1;                 // LX5: the request's command; -1 when it was no frame
    std::vector<std::uint8_t> frame_;  // LX5: the reply from its 55 AA, while it is not whole
    bool judged_ = false;              // LX5: the reply to the last request was whole and checked
    std::int32_t bad_ = 0;
    int ended_ = 0;
};

}  // namespace lx
