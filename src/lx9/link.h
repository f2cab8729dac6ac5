// The LX9 register link: the host's functions, the module's buffers and the
// three exchanges with the device (register read with its standard reply,
// register write with its echo, spectrum read with its block reply).
//
// Every wait is bounded: an exchange fails when no byte arrives for
// REPLY_IDLE_TIMEOUT_MS. A failed exchange leaves RxBuffer all zero, so that
// nothing of a broken reply can be mistaken for data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/link_base.h"
#include "lx_sensor_types.h"
#include "lx9/modbus.h"

namespace lx9 {

constexpr std::size_t RX_BUFFER_SIZE = 10000;
constexpr std::size_t TX_BUFFER_SIZE = 1000;
// Largest block the reader accepts. The body is read in pieces of up to
// BLOCK_READ_CHUNK bytes that stop at the block's end; the limit keeps even a
// whole last piece past the header inside RxBuffer (4 + 8973 + 1023 = 10000).
constexpr std::int32_t MAX_BLOCK_LENGTH = 8973;
constexpr std::size_t BLOCK_READ_CHUNK = 1024;
constexpr std::uint64_t REPLY_IDLE_TIMEOUT_MS = 1000;
// A header search that has thrown away this many bytes gives up, even on a
// line that never falls silent.
constexpr std::size_t MAX_NOISE_BYTES = RX_BUFFER_SIZE;

class Link : public lx::LinkBase {
public:
    // Back to the state at load: nothing registered, buffers zero. The clock
    // and the console sink stay.
    void Reset();

    // Reads `count` registers from `reg` (function 3) and receives the
    // standard reply. Returns its number of data bytes, found at ReplyData(),
    // or a negative code.
    std::int32_t ReadRegisters(std::uint16_t reg, std::uint16_t count);
    // Writes `value` to `reg` (function 6) and receives the echo, which must
    // repeat the request. Returns 0 or a negative code.
    std::int32_t WriteRegister(std::uint16_t reg, std::uint16_t value);
    // Requests the spectrum block, waits `exposure` ms (the device integrates
    // meanwhile) and receives the block reply, checksum included. Returns its
    // data length, data at ReplyData(), or a negative code; ERR_ARGUMENT,
    // with nothing sent, for a negative exposure.
    std::int32_t RequestSpectrum(std::int32_t exposure);

    // The data of the last successful reply.
    const std::uint8_t* ReplyData() const { return rx_ + dataOffset_; }
    std::uint8_t* GetRxBuffer() { return rx_; }
    std::int32_t RxCount() const { return rxCount_; }
    const std::uint8_t* TxBuffer() const { return tx_; }

private:
    void SendRequest(std::uint8_t function, std::uint16_t reg, std::uint16_t word);
    std::int32_t SerialRead(std::uint8_t* buffer, std::size_t capacity) { return host_.Read(buffer, capacity); }
    // Reads at least one byte, at most `capacity`, behind those held; false
    // when none came within the idle time-out.
    bool ReadSome(std::size_t capacity);
    // Reads until `total` bytes are held, at most `chunk` per call and never
    // beyond `total`.
    bool ReadUntil(std::int32_t total, std::size_t chunk);
    void StartReply();
    std::int32_t ReceiveStandardReply(std::uint8_t function);
    std::int32_t ReceiveEcho();
    std::int32_t ReceiveBlockReply(std::uint8_t function);
    // Finishes an exception reply and fails with ERR_EXCEPTION.
    std::int32_t ReceiveException();
    std::int32_t Fail(std::int32_t code);

    std::uint8_t tx_[TX_BUFFER_SIZE] = {};
    std::uint8_t rx_[RX_BUFFER_SIZE] = {};
    std::int32_t rxCount_ = 0;
    std::size_t dataOffset_ = 0;
    std::uint64_t lastByteAt_ = 0;
};

}  // namespace lx9
