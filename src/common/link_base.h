// What both serial links keep besides their buffers: the host's functions,
// whether any were registered, the clock they pace themselves with and the
// console their diagnostics go to.
#pragma once

#include "common/clock.h"
#include "common/console.h"
#include "common/host_io.h"
#include "lx_sensor_types.h"

namespace lx {

class LinkBase {
public:
    LinkBase() = default;
    LinkBase(const LinkBase&) = delete;
    LinkBase& operator=(const LinkBase&) = delete;

    // The module-wide pair; null functions are stored as given.
    void Register(SerialWriteFn write, SerialReadFn read) {
        host_ = HostIo::Plain(write, read);
        registered_ = true;
    }
    // A handle's pair, each called with `user`.
    void RegisterEx(SerialWriteExFn write, SerialReadExFn read, void* user) {
        host_ = HostIo::WithUser(write, read, user);
        registered_ = true;
    }
    bool IsSerialRegistered() const { return registered_; }

    void SetClock(lx::Clock* clock) { clock_ = clock != nullptr ? clock : &SteadyClock(); }
    lx::Clock& Clock() { return *clock_; }
    lx::Console& Console() { return console_; }

protected:
    // Back to nothing registered; the clock and the console sink stay.
    void ForgetHost() {
        host_ = HostIo{};
        registered_ = false;
    }

    HostIo host_;
    bool registered_ = false;
    lx::Clock* clock_ = &SteadyClock();
    lx::Console console_;
};

}  // namespace lx
