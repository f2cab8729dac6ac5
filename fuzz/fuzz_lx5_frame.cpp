// The LX5 frame codec on arbitrary bytes. Input: the expected command byte,
// then the bytes held. Every buffer is exactly as large as the bytes it
// holds, so a read or write beyond them is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lx5/frame.h"
#include "fuzz_line.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool IsFrameCode(std::int32_t r) {
    return r == lx5::ERR_LENGTH || r == lx5::ERR_HEADER || r == lx5::ERR_COMMAND || r == lx5::ERR_CRC;
}

void CheckParse(const Bytes& held, std::uint8_t expected) {
    const auto count = static_cast<std::uint16_t>(held.size());
    // reserve: an empty hold still has an address (null is ERR_ARGUMENT).
    Bytes frame = held;
    frame.reserve(1);
    Bytes dest(held.size(), 0x5A);
    dest.reserve(1);
    const std::int32_t r = lx5::ParseReply(frame.data(), count, expected, dest.data());
    FUZZ_CHECK(frame == held, "ParseReply changed the frame");
    if (r < 0) {
        FUZZ_CHECK(IsFrameCode(r), "ParseReply returned %d", r);
        FUZZ_CHECK(dest == Bytes(held.size(), 0x5A), "failed ParseReply (%d) wrote to dest", r);
    } else {
        FUZZ_CHECK(r <= static_cast<std::int32_t>(count) - lx5::FRAME_OVERHEAD, "payload %d from %u bytes", r, count);
        FUZZ_CHECK(held[0] == lx5::SYNC1 && held[1] == lx5::SYNC2 && held[2] == expected, "accepted a bad header");
        FUZZ_CHECK(held[3] * 256 + held[4] == r, "payload length %d differs from the length field", r);
        const std::uint8_t hi = held[5 + r];
        const std::uint8_t lo = held[6 + r];
        const bool waived = hi == lx5::CHECKSUM_WAIVER && lo == lx5::CHECKSUM_WAIVER;
        FUZZ_CHECK(waived || lx5::Crc16(held.data() + 5, static_cast<std::uint16_t>(r)) == ((hi << 8) | lo),
                   "accepted a wrong checksum");
        FUZZ_CHECK(std::memcmp(dest.data(), held.data() + 5, static_cast<std::size_t>(r)) == 0, "payload differs");
        for (std::size_t i = static_cast<std::size_t>(r); i < dest.size(); ++i)
            FUZZ_CHECK(dest[i] == 0x5A, "ParseReply wrote past the payload at %zu", i);
    }

    // In place, as the link calls it: the same result, the payload moved to
    // the front and the rest of the frame as it was.
    Bytes inPlace = held;
    inPlace.reserve(1);
    const std::int32_t again = lx5::ParseReply(inPlace.data(), count, expected, inPlace.data());
    FUZZ_CHECK(again == r, "in place %d, apart %d", again, r);
    if (r > 0) {
        FUZZ_CHECK(std::memcmp(inPlace.data(), held.data() + 5, static_cast<std::size_t>(r)) == 0,
                   "in-place payload differs");
        FUZZ_CHECK(std::equal(inPlace.begin() + r, inPlace.end(), held.begin() + r), "in place: tail changed");
    } else {
        FUZZ_CHECK(inPlace == held, "ParseReply in place changed the frame (%d)", r);
    }
}

void CheckResync(const Bytes& held) {
    const auto count = static_cast<std::uint16_t>(held.size());
    Bytes buffer = held;
    buffer.reserve(1);
    const std::int32_t r = lx5::ResyncFrame(buffer.data(), count);
    FUZZ_CHECK(r >= 0 && r <= count, "ResyncFrame kept %d of %u", r, count);
    if (count < 2) {
        FUZZ_CHECK(r == count && buffer == held, "short hold changed");
        return;
    }
    // What is kept is the tail of what was held, starting at a frame start
    // (or a lone 0x55 at the very end).
    FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + r, held.end() - r), "kept bytes are not the tail");
    if (r >= 2) FUZZ_CHECK(buffer[0] == lx5::SYNC1 && buffer[1] == lx5::SYNC2, "kept bytes without 55 AA");
    if (r == 1) FUZZ_CHECK(buffer[0] == lx5::SYNC1, "kept one byte that is not 0x55");
    // Nothing before the kept bytes was a frame start.
    for (std::size_t i = 0; i + 1 < held.size() - static_cast<std::size_t>(r); ++i)
        FUZZ_CHECK(!(held[i] == lx5::SYNC1 && held[i + 1] == lx5::SYNC2), "dropped a frame start at %zu", i);
}

void CheckChecksum(const Bytes& bytes) {
    if (bytes.size() > 0xFFFF - 2) return;
    // A reflected CRC with no final XOR leaves zero over the data followed
    // by its own checksum, low byte first.
    const std::uint16_t crc = lx5::Crc16(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    Bytes withCrc = bytes;
    withCrc.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    withCrc.push_back(static_cast<std::uint8_t>(crc >> 8));
    FUZZ_CHECK(lx5::Crc16(withCrc.data(), static_cast<std::uint16_t>(withCrc.size())) == 0, "checksum residue");
}

void CheckRoundTrip(const Bytes& payload, std::uint8_t command) {
    if (payload.size() > 0xFFFF - lx5::FRAME_OVERHEAD) return;
    const auto length = static_cast<std::uint16_t>(payload.size());
    Bytes frame(payload.size() + lx5::FRAME_OVERHEAD);
    const std::int32_t built =
        lx5::BuildFrame(command, length, payload.empty() ? nullptr : payload.data(), frame.data());
    FUZZ_CHECK(built == static_cast<std::int32_t>(frame.size()), "BuildFrame returned %d", built);
    Bytes dest(payload.size() + 1, 0);
    const std::int32_t parsed = lx5::ParseReply(frame.data(), static_cast<std::uint16_t>(built), command, dest.data());
    FUZZ_CHECK(parsed == length, "built frame of %u parsed as %d", length, parsed);
    FUZZ_CHECK(std::equal(payload.begin(), payload.end(), dest.begin()), "round trip changed the payload");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t expected = data[0];
    const std::size_t n = size - 1 < 0xFFFF ? size - 1 : 0xFFFF;
    const Bytes held(data + 1, data + 1 + n);
    CheckParse(held, expected);
    CheckResync(held);
    CheckChecksum(held);
    CheckRoundTrip(held, expected);
    return 0;
}
