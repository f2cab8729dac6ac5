// The emulator's request parsers (device side) on arbitrary bytes.
//
// Input: a device selector byte, then items of a chunk length n, a pause
// byte p (p * 4 ms pass before the chunk, so the 50 ms frame gap is within
// reach) and n bytes; n = 0xFF instead drops the line (ResetLine).
//
// Every reply the device sends must be a whole, well-formed frame of its
// protocol, checked with the drivers' own codecs, and every exchange must be
// paid for by bytes received (no reply out of nothing).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lx5/frame.h"
#include "fuzz_line.h"
#include "emulator/lx5_device.h"
#include "emulator/lx9_device.h"
#include "lx9/modbus.h"

namespace {

using lxsim::Bytes;

void CheckLx5Reply(const Bytes& reply) {
    FUZZ_CHECK(reply.size() >= static_cast<std::size_t>(lx5::FRAME_OVERHEAD) && reply.size() <= 0xFFFF,
               "LX5 reply of %zu bytes", reply.size());
    Bytes copy = reply;
    const std::int32_t r = lx5::ParseReply(copy.data(), static_cast<std::uint16_t>(copy.size()), reply[2], copy.data());
    FUZZ_CHECK(r == static_cast<std::int32_t>(reply.size()) - lx5::FRAME_OVERHEAD, "LX5 reply fails the check: %d", r);
}

void CheckLx9Reply(const Bytes& reply) {
    FUZZ_CHECK(reply.size() >= lx9::EXCEPTION_REPLY_LENGTH, "LX9 reply of %zu bytes", reply.size());
    FUZZ_CHECK(reply[0] == lx9::SLAVE_ADDRESS, "LX9 reply from slave %u", reply[0]);
    // The checksum over a frame with its own checksum appended leaves zero.
    FUZZ_CHECK(lx9::Crc16Modbus(reply.data(), reply.size()) == 0, "LX9 reply with a wrong checksum");
    const std::uint8_t function = reply[1];
    std::size_t expected = 0;
    if ((function & lx9::EXCEPTION_FLAG) != 0)
        expected = lx9::EXCEPTION_REPLY_LENGTH;
    else if (function == lx9::FN_WRITE_SINGLE_REGISTER)
        expected = lx9::ECHO_LENGTH;
    else if (function == lx9::FN_READ_HOLDING_REGISTERS && reply.size() == 4 + (reply[2] * 256u + reply[3]) + 2)
        expected = reply.size();  // a block reply: two-byte length
    else if (function == lx9::FN_READ_HOLDING_REGISTERS)
        expected = lx9::STANDARD_DATA_OFFSET + reply[2] + lx9::CHECKSUM_LENGTH;
    FUZZ_CHECK(expected == reply.size(), "LX9 reply of function %u is %zu bytes, its shape says %zu", function,
               reply.size(), expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool lx9Device = (data[0] & 1) != 0;
    std::unique_ptr<lxsim::Device> device;
    if (lx9Device)
        device = std::make_unique<lxsim::Lx9Device>(lxsim::Lx9Config{});
    else
        device = std::make_unique<lxsim::Lx5Device>(lxsim::Lx5Config{});

    std::uint64_t now = 1000;
    std::size_t fed = 0;
    std::size_t exchanges = 0;
    std::size_t pos = 1;
    while (pos + 2 <= size) {
        const std::size_t n = data[pos];
        now += std::uint64_t{data[pos + 1]} * 4;
        pos += 2;
        if (n == 0xFF) {
            device->ResetLine();
            continue;
        }
        const std::size_t take = n < size - pos ? n : size - pos;
        const std::vector<lxsim::Exchange> out = device->Receive(data + pos, take, now);
        pos += take;
        fed += take;
        exchanges += out.size();
        FUZZ_CHECK(exchanges <= fed, "%zu exchanges from %zu bytes", exchanges, fed);
        for (const lxsim::Exchange& ex : out) {
            if (ex.reply.empty()) continue;
            if (lx9Device)
                CheckLx9Reply(ex.reply);
            else
                CheckLx5Reply(ex.reply);
        }
    }
    return 0;
}
