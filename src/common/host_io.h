// The host's write and read functions, in either form: the module-wide pair
// without a user pointer, or a handle's pair with one. Wrapped once here so
// the links call one thing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lx_sensor_types.h"

namespace lx {

struct HostIo {
    SerialWriteFn write = nullptr;
    SerialReadFn read = nullptr;
    LXSerialWriteExFn writeEx = nullptr;
    LXSerialReadExFn readEx = nullptr;
    void* user = nullptr;
    bool handle = false;

    static HostIo Plain(SerialWriteFn writeFn, SerialReadFn readFn) {
        HostIo io;
        io.write = writeFn;
        io.read = readFn;
        return io;
    }
    static HostIo WithUser(LXSerialWriteExFn writeFn, LXSerialReadExFn readFn, void* userData) {
        HostIo io;
        io.writeEx = writeFn;
        io.readEx = readFn;
        io.user = userData;
        io.handle = true;
        return io;
    }

    bool CanWrite() const { return write != nullptr || writeEx != nullptr; }
    bool CanRead() const { return read != nullptr || readEx != nullptr; }
    // A handle's pair: a negative result from either function says the line
    // is gone and ends the running call.
    bool IsHandlePair() const { return handle; }

    // The host's result as it is (negative: the host reports an error);
    // sends nothing and gives 0 without a write function.
    std::int64_t Write(const std::uint8_t* data, std::size_t length) const {
        if (writeEx != nullptr) return writeEx(user, data, length);
        if (write != nullptr) return write(data, length);
        return 0;
    }

    // The host's result tamed: nothing registered or a negative result is 0
    // bytes, a result above the capacity is the capacity. A negative result
    // also sets `*failed` (when given): the host reports its line broken.
    std::int32_t Read(std::uint8_t* buffer, std::size_t capacity, bool* failed = nullptr) const {
        if (capacity == 0) return 0;
        std::int64_t got = 0;
        if (readEx != nullptr)
            got = readEx(user, buffer, capacity);
        else if (read != nullptr)
            got = read(buffer, capacity);
        if (got < 0 && failed != nullptr) *failed = true;
        if (got <= 0) return 0;
        if (static_cast<std::uint64_t>(got) > capacity) return static_cast<std::int32_t>(capacity);
        return static_cast<std::int32_t>(got);
    }
};

}  // namespace lx
