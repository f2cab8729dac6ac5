// An emulated device behind a handle's host functions, answering at once and
// with any device the test builds (the library's paced line builds its own).
// The line can also fall silent (each read waits 1 ms and brings nothing,
// writes are swallowed) or vanish (both functions return -1), as a real port
// does when the device hangs or the adapter is pulled out.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "emulator/device.h"

namespace lxtest {

class InProcessLine {
public:
    enum class Mode { Working, Silent, Gone };

    explicit InProcessLine(std::unique_ptr<lxsim::Device> device) : device_(std::move(device)) {}

    static int64_t Write(void* user, const uint8_t* data, uint64_t length) {
        auto* line = static_cast<InProcessLine*>(user);
        if (line->mode == Mode::Gone) return -1;
        if (line->mode == Mode::Silent) return static_cast<int64_t>(length);
        for (const lxsim::Exchange& exchange : line->device_->Receive(data, length, line->now_++))
            line->pending_.insert(line->pending_.end(), exchange.reply.begin(), exchange.reply.end());
        return static_cast<int64_t>(length);
    }

    static int64_t Read(void* user, uint8_t* buffer, uint64_t capacity) {
        auto* line = static_cast<InProcessLine*>(user);
        if (line->mode == Mode::Gone) return -1;
        if (line->mode == Mode::Silent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(capacity, line->pending_.size());
        std::copy_n(line->pending_.begin(), n, buffer);
        line->pending_.erase(line->pending_.begin(), line->pending_.begin() + static_cast<long>(n));
        return static_cast<int64_t>(n);
    }

    static void Sink(void* user, const char* text, size_t length) {
        static_cast<InProcessLine*>(user)->diagnostics.append(text, length);
    }

    std::string diagnostics;
    // Changed only while no call runs on the line's handle.
    Mode mode = Mode::Working;

private:
    std::unique_ptr<lxsim::Device> device_;
    std::deque<uint8_t> pending_;
    std::uint64_t now_ = 0;
};

}  // namespace lxtest
