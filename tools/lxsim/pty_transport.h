// The emulated device's end of the line: a pseudo-terminal whose slave side
// the client opens as if it were a serial port, with replies paced at the
// line rate.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>

#include "emulator/device.h"

namespace lxsim {

struct ServeOptions {
    int baud = 921600;                   // 10 bits per byte on the line
    std::uint64_t exitAfterSpectra = 0;  // 0: serve until stopped
    // > 0: once this many spectra have been served on one pseudo-terminal,
    // the client's next request goes unanswered and the terminal vanishes
    // (with its symlink), as when an adapter is pulled out mid-request.
    std::uint64_t vanishAfterSpectra = 0;
    // >= 0: a vanished port comes back after this many ms as a new
    // pseudo-terminal behind the same symlink, the device unchanged; < 0: it
    // stays gone and serving ends.
    long long returnAfterMs = -1;
    bool logRequests = true;
};

class PtyTransport {
public:
    PtyTransport() = default;
    ~PtyTransport();
    PtyTransport(const PtyTransport&) = delete;
    PtyTransport& operator=(const PtyTransport&) = delete;

    // Opens the master side and puts the line in raw mode. False with
    // `error` set on failure.
    bool Open(std::string& error);
    // Points a symlink at `path` to the slave side, replacing a symlink
    // there (never anything else): the caller holds the link's lock, so any
    // symlink there is stale. It is removed again on
    // destruction if it still points to our slave.
    bool CreateLink(const std::string& path, std::string& error);

    const std::string& slavePath() const { return slavePath_; }

    // Answers the client through `device` until `stop` becomes non-zero, or
    // until the spectrum limit of `options` is reached and the last spectrum
    // has had time to be read, or the port has vanished for good. Each
    // request is logged as one line on `log`; each time the port comes back
    // its path (the symlink) is written as one line on `announce`.
    void Serve(Device& device, const ServeOptions& options, volatile std::sig_atomic_t& stop, std::ostream& log,
               std::ostream& announce);

    // How many spectrum replies have been written in full.
    std::uint64_t spectraSent() const { return spectraSent_; }

private:
    struct ServeState;
    void MakeLineRaw();
    // Writes the bytes of the replies that the line has carried by now;
    // returns how long the loop may wait before more are due.
    std::chrono::nanoseconds SendDue(ServeState& state, std::chrono::steady_clock::time_point now);
    // Waits up to `wait` for the client's bytes and hands them to the device,
    // queueing its replies; notices the client leaving and a new one
    // arriving. False when serving must end.
    bool TakeInput(ServeState& state, std::chrono::nanoseconds wait);
    void ClientGone(ServeState& state);
    void AcceptReopen(ServeState& state);
    // Closes the pseudo-terminal and removes the symlink to it.
    void Vanish(ServeState& state);
    // A new pseudo-terminal behind the same symlink; false when it cannot be
    // made (said on the log).
    bool Return(ServeState& state);
    void RemoveLink();

    int master_ = -1;
    std::string slavePath_;
    std::string linkPath_;
    std::uint64_t spectraSent_ = 0;
};

}  // namespace lxsim
