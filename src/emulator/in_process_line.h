// An emulated sensor in-process, behind a driver handle's two host functions
// (LX5CreateSensor, LX9CreateSensor): no pseudo-terminal, so it works on
// every platform.
//
// The line is paced as lxsim paces its pseudo-terminal: a reply starts its
// `delayMs` after the request that caused it (an exposure takes its time),
// or once the line is free of the reply before it, and then comes in at the
// line rate, 10 bits per byte; a read takes only the bytes that have
// arrived by then. So the drivers' time-outs behave as on a real port. The
// request itself reaches the device as soon as it is written.
//
// Read behaves as the serial layer's synchronous read: what has arrived, at
// once; when nothing has, it waits for the next byte through the clock, at
// most READ_WAIT_MS, and returns what arrived meanwhile (often 0). It never
// waits longer, whatever the mode.
//
// Time comes from the clock given (the real one by default; a virtual clock
// in tests, where waits cost no real time). The clock is used only inside
// Write and Read, on the thread that drives the handle.
//
// Thread-safe: one thread drives the handle while others change the mode or
// read the counts. (Cancelling a call is the driver's business: LX5CancelEx,
// LX9CancelEx.)
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "emulator/config.h"
#include "emulator/device.h"
#include "emulator/faults.h"

namespace lxsim {

class InProcessLine {
public:
    enum class Mode {
        Working,  // the device answers, paced at the line rate
        Silent,   // the device hangs: requests are taken and never answered, reads bring nothing
        Gone,     // the adapter is pulled out: both host functions return -1
    };

    // Longest wait of one Read, as the serial layer waits for a first byte.
    static constexpr std::uint32_t READ_WAIT_MS = 5;

    // The sensor `config` describes (model, identity, scene, seed), its
    // faults, its line rate and its vanishing, on a line paced by `clock`,
    // which must outlive the line. The line starts Working.
    explicit InProcessLine(const EmulatorConfig& config, lx::Clock& clock = lx::SteadyClock());
    ~InProcessLine();
    InProcessLine(const InProcessLine&) = delete;
    InProcessLine& operator=(const InProcessLine&) = delete;

    // The handle's host functions, an LXSerialWriteExFn and an
    // LXSerialReadExFn; `user` is the line. Write hands the request to the
    // device and returns `length` (-1 when Gone); Read places at most
    // `capacity` bytes that have arrived and returns their count (-1 when
    // Gone). Neither waits longer than READ_WAIT_MS.
    static std::int64_t Write(void* user, const std::uint8_t* data, std::uint64_t length);
    static std::int64_t Read(void* user, std::uint8_t* buffer, std::uint64_t capacity);

    // From any thread. Silent and Gone drop the replies still on their way
    // and the part of a request the device holds; the device keeps its
    // settings (exposure, coefficients, stamp count) through every mode. Back
    // to Working from Gone is a new appearance: the spectra until the next
    // vanishing count from 0 again, and a return that was due is called off.
    void SetMode(Mode mode);
    // The mode as of the last host call or SetMode: a line that vanished
    // after its spectra shows Gone, and Working again only once a host call
    // finds its return time passed.
    Mode mode() const;

    // Spectrum replies the host has read in full, in all.
    std::uint64_t spectraServed() const;
    // How often the line vanished after its spectra (EmulatorConfig's
    // vanishAfterSpectra).
    std::uint64_t vanishings() const;
    // The fault injector's counts: replies the device produced, and how many
    // each fault spoiled.
    std::uint64_t replies() const;
    std::uint64_t faultCount(FaultKind kind) const;
    // "replies 812, noise 3, busy 1, ..." and the "name count" lines, as
    // lxsim prints and writes them.
    std::string FaultSummary() const;
    std::string FaultReport() const;

    const EmulatorConfig& config() const { return config_; }

private:
    struct Outgoing;

    std::int64_t Take(const std::uint8_t* data, std::uint64_t length);
    std::int64_t Give(std::uint8_t* buffer, std::uint64_t capacity);
    // Bytes of the queued replies that have arrived by `nowUs`, at most
    // `capacity` of them, into `buffer`; their count.
    std::size_t TakeArrived(std::uint8_t* buffer, std::size_t capacity, std::uint64_t nowUs);
    // How long a read may wait for the next byte from `nowUs`, in ms (1 to
    // READ_WAIT_MS).
    std::uint32_t WaitForNextByte(std::uint64_t nowUs) const;
    // The time a reply of `size` bytes takes on the line, in µs, rounded up.
    std::uint64_t WireUs(std::size_t size) const;
    // A vanished line whose return time has come is back.
    void ReturnIfDue(std::uint64_t nowMs);
    void DropLine();

    const EmulatorConfig config_;
    lx::Clock& clock_;
    std::unique_ptr<Device> device_;
    std::unique_ptr<FaultInjector> injector_;  // around device_: what the line hears

    mutable std::mutex mutex_;
    Mode mode_ = Mode::Working;
    std::deque<Outgoing> queue_;
    std::uint64_t lineFreeUs_ = 0;  // when the last queued byte has arrived
    std::uint64_t spectraServed_ = 0;
    std::uint64_t spectraHere_ = 0;  // since the line last appeared
    std::uint64_t vanishings_ = 0;
    bool returning_ = false;  // vanished after its spectra, back at returnAtMs_
    std::uint64_t returnAtMs_ = 0;
};

}  // namespace lxsim
