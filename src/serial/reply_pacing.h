// Fewer wake-ups for a reply whose length is known. A reply arrives in
// pieces (a dozen for a 1031-byte reply at 921600 baud, as a USB adapter or
// the emulator hands it over), and a host that reads each piece as it comes
// wakes once per piece. Once a header has announced how much is still on its
// way (lx::ReplyWatch), the line can sleep until most of it can have arrived
// at the line rate instead, and read the last millisecond as it comes, so
// that the end of the reply is not held back.
//
// Only a question of when the line is looked at: every byte is handed over
// as it would have been. Shared by the acquisition layer's serial line and
// lx5test's read function.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace serial {

class CSerialPort;

class ReplyPacing {
public:
    // A request has gone out: its reply may be slept through.
    void Request() {
        pacing_ = true;
        requested_ = std::chrono::steady_clock::now();
    }

    // How long the next read may wait for its first byte. While nothing of
    // the reply has come (`answered` false) and the device stays quiet for
    // `quietMs` after the request (a spectrum's exposure), until then and
    // QUIET_MARGIN_MS more, in one wait that the first byte ends: one
    // wake-up for the whole exposure instead of one every `usual`. Otherwise
    // `usual`. Bytes are never held back by it; only a reply that never
    // comes is noticed later, within the quiet time and the margin.
    std::chrono::milliseconds FirstByteWait(bool answered, std::uint32_t quietMs,
                                            std::chrono::milliseconds usual) const;

    // Before a read of `port` (at `baud`, 10 bits a byte) that would wait:
    // when `rest` bytes of the reply are known to be on their way and none
    // is at hand, sleeps with `sleepMs` until most of them should be there.
    // Never sleeps longer than the rest's time on the line, returns whenever
    // MOST_HELD bytes wait in the system (a terminal holds 4096 and a port
    // without flow control loses what comes beyond), looks at `stopping`
    // (may be empty) before every slice of at most SLICE_MS, and gives up on
    // the reply, until the next request, as soon as a sleep brought nothing
    // (the reply stalls: the driver's own waits take over). Does nothing
    // where the platform does not say what it holds (Windows).
    void WaitOutRest(CSerialPort& port, int baud, std::size_t rest, const std::function<void(std::uint32_t)>& sleepMs,
                     const std::function<bool()>& stopping);

    // A rest shorter than this on the line is read as it comes.
    static constexpr std::uint64_t MIN_US = 2000;
    // The sleep ends this much before the rest should be complete.
    static constexpr std::uint64_t MARGIN_US = 1000;
    // Longest single sleep: measured on a 2-CPU virtual machine, one sleep
    // through a whole spectrum reply (10 ms at 921600 baud) slowed the
    // spectra by 0.8 % (presumably a wake-up after a longer idle comes
    // later), slices of 3 ms did not, and still wake 5 times a spectrum
    // instead of 13. It is also the longest time before a stop is seen.
    static constexpr std::uint32_t SLICE_MS = 3;
    // The most bytes left waiting in the system before they are read (the
    // emulator's pseudo-terminal holds back what a terminal cannot take, and
    // an LX9 spectrum block of 4102 bytes came 1.3 % later).
    static constexpr int MOST_HELD = 1024;
    // How long past the quiet time a first byte is waited for in one wait:
    // a device that answers that much later is read as usual again. Within
    // the LX5 library's own time-out for a spectrum (2 x exposure + 2000 ms).
    static constexpr std::uint32_t QUIET_MARGIN_MS = 1000;

private:
    bool pacing_ = true;  // the reply on its way has not stalled during a sleep
    std::chrono::steady_clock::time_point requested_{};
};

}  // namespace serial
