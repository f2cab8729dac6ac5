/*
 * Runs an emulated device inside the host process and serves it through a driver handle's write
 * and read functions. Write (Take) passes a request through the fault injector to the device. It
 * queues each non-empty reply with the microsecond its first byte starts on the line. Read (Give)
 * copies out only the bytes the line rate would have delivered by the clock's current time, and
 * sleeps briefly when none has. One mutex guards the mode, the queue and the counters, which are
 * shared between the thread driving the handle and threads calling SetMode or the counters.
 */
#include "emulator/in_process_line.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "lx_sensor_types.h"

namespace lxsim {

// The two functions are what a handle takes.
static_assert(std::is_convertible<decltype(&InProcessLine::Write), LXSerialWriteExFn>::value,
              "Write is a handle's write function");
static_assert(std::is_convertible<decltype(&InProcessLine::Read), LXSerialReadExFn>::value,
              "Read is a handle's read function");

namespace {

// Microseconds of line time per byte times the rate: 10 bits per byte.
constexpr std::uint64_t BIT_US_PER_BYTE = 10 * 1000000ULL;

}  // namespace

// A reply on its way. `taken` only grows, and the reply leaves the queue once every byte of it has
// been taken.
struct InProcessLine::Outgoing {
    Bytes bytes;
    std::size_t taken = 0;      // read by the host
    std::uint64_t startUs = 0;  // when its first byte begins on the line
    bool spectrum = false;
};

// injector_ holds a reference to *device_. device_ is declared first, so it is built before the
// injector and destroyed after it.
InProcessLine::InProcessLine(const EmulatorConfig& config, lx::Clock& clock)
    : config_(config),
      clock_(clock),
      device_(MakeDevice(config)),
      // With every rate 0 it passes each reply unchanged, and counts it.
      injector_(std::make_unique<FaultInjector>(*device_, config_.protocol, config_.faults)) {}

InProcessLine::~InProcessLine() = default;

// Rounded up: 3 bytes at 921600 baud is 30000000 / 921600 = 32.55, so 33 µs. A rate below 1 is
// taken as 1.
std::uint64_t InProcessLine::WireUs(std::size_t size) const {
    const auto baud = static_cast<std::uint64_t>(std::max(config_.baud, 1));
    return (static_cast<std::uint64_t>(size) * BIT_US_PER_BYTE + baud - 1) / baud;
}

// `user` must be the InProcessLine given to the handle; both statics only forward to the member
// under the mutex.
std::int64_t InProcessLine::Write(void* user, const std::uint8_t* data, std::uint64_t length) {
    return static_cast<InProcessLine*>(user)->Take(data, length);
}

std::int64_t InProcessLine::Read(void* user, std::uint8_t* buffer, std::uint64_t capacity) {
    return static_cast<InProcessLine*>(user)->Give(buffer, capacity);
}

std::int64_t InProcessLine::Take(const std::uint8_t* data, std::uint64_t length) {
    const std::uint64_t nowMs = clock_.TickMs();
    std::lock_guard<std::mutex> lock(mutex_);
    ReturnIfDue(nowMs);
    if (mode_ == Mode::Gone) return -1;
    // In Silent mode the device never sees the request, so its state does not advance. An empty
    // write reports success without reaching the device.
    if (mode_ == Mode::Silent || data == nullptr || length == 0) return static_cast<std::int64_t>(length);
    // Checked before the device sees the request. With vanishAfterSpectra 2, once two spectra have
    // been read in full, the next request goes unanswered. A spectrum still queued does not count.
    if (config_.vanishAfterSpectra > 0 && spectraHere_ >= config_.vanishAfterSpectra) {
        // The request went out; the adapter is pulled before it is answered.
        DropLine();
        mode_ = Mode::Gone;
        ++vanishings_;
        // A negative returnAfterMs leaves returning_ false, so only SetMode brings the line back.
        // 0 brings it back at the next host call.
        returning_ = config_.returnAfterMs >= 0;
        returnAtMs_ = nowMs + static_cast<std::uint64_t>(std::max(config_.returnAfterMs, 0LL));
        return static_cast<std::int64_t>(length);
    }
    const std::uint64_t nowUs = nowMs * 1000;
    for (Exchange& exchange : injector_->Receive(data, static_cast<std::size_t>(length), nowMs)) {
        // Withheld or silent replies queue nothing.
        if (exchange.reply.empty()) continue;
        Outgoing out;
        // A reply starts after its delay or when the reply before it has fully arrived, whichever
        // is later. Two 100 µs replies both due at 5000 µs start at 5000 and 5100.
        out.startUs = std::max(nowUs + std::uint64_t{exchange.delayMs} * 1000, lineFreeUs_);
        lineFreeUs_ = out.startUs + WireUs(exchange.reply.size());
        out.bytes = std::move(exchange.reply);
        out.spectrum = exchange.spectrum;
        queue_.push_back(std::move(out));
    }
    return static_cast<std::int64_t>(length);
}

std::int64_t InProcessLine::Give(std::uint8_t* buffer, std::uint64_t capacity) {
    // Clamped so that a 64-bit capacity fits size_t where size_t is narrower.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, SIZE_MAX));
    std::uint32_t waitMs = READ_WAIT_MS;
    {
        const std::uint64_t nowMs = clock_.TickMs();
        std::lock_guard<std::mutex> lock(mutex_);
        ReturnIfDue(nowMs);
        if (mode_ == Mode::Gone) return -1;
        if (buffer == nullptr || room == 0) return 0;
        // In Silent mode nothing is taken, and the call sleeps the full READ_WAIT_MS.
        if (mode_ == Mode::Working) {
            const std::size_t n = TakeArrived(buffer, room, nowMs * 1000);
            if (n > 0) return static_cast<std::int64_t>(n);
            waitMs = WaitForNextByte(nowMs * 1000);
        }
    }
    // Unlocked, so that the mode can change meanwhile.
    clock_.SleepMs(waitMs);
    // State is read afresh after the sleep: a SetMode to Gone meanwhile gives -1, and bytes are
    // measured against the new time.
    const std::uint64_t nowMs = clock_.TickMs();
    std::lock_guard<std::mutex> lock(mutex_);
    ReturnIfDue(nowMs);
    if (mode_ == Mode::Gone) return -1;
    if (mode_ != Mode::Working) return 0;
    return static_cast<std::int64_t>(TakeArrived(buffer, room, nowMs * 1000));
}

std::size_t InProcessLine::TakeArrived(std::uint8_t* buffer, std::size_t capacity, std::uint64_t nowUs) {
    const auto baud = static_cast<std::uint64_t>(std::max(config_.baud, 1));
    std::size_t placed = 0;
    // One read can take the end of one reply and the start of the next.
    while (!queue_.empty() && placed < capacity) {
        Outgoing& out = queue_.front();
        if (nowUs < out.startUs) break;
        const std::uint64_t elapsed = nowUs - out.startUs;
        // Compared first, so that a reply left unread for long cannot
        // overflow the product below.
        const std::size_t arrived = elapsed >= WireUs(out.bytes.size())
                                        ? out.bytes.size()
                                        : std::min<std::size_t>(out.bytes.size(), elapsed * baud / BIT_US_PER_BYTE);
        // Example: 50 µs after the start at 921600 baud, 50 * 921600 / 10000000 = 4 bytes have
        // arrived. n is 0 when no byte beyond `taken` has arrived yet.
        const std::size_t n = std::min(arrived - out.taken, capacity - placed);
        if (n == 0) break;
        std::memcpy(buffer + placed, out.bytes.data() + out.taken, n);
        out.taken += n;
        placed += n;
        // Either the rest of this reply has not arrived or the buffer is full; the next reply
        // cannot come before it.
        if (out.taken < out.bytes.size()) break;
        // A spectrum counts only once its last byte is read; this is the count vanishAfterSpectra
        // is compared with.
        if (out.spectrum) {
            ++spectraServed_;
            ++spectraHere_;
        }
        queue_.pop_front();
    }
    return placed;
}

std::uint32_t InProcessLine::WaitForNextByte(std::uint64_t nowUs) const {
    if (queue_.empty()) return READ_WAIT_MS;
    const Outgoing& out = queue_.front();
    const auto baud = static_cast<std::uint64_t>(std::max(config_.baud, 1));
    // When byte taken+1 is due, rounded up as WireUs rounds: with nothing taken at 921600 baud,
    // the first byte is due 11 µs after the start.
    const std::uint64_t dueUs = out.startUs + ((out.taken + 1) * BIT_US_PER_BYTE + baud - 1) / baud;
    if (dueUs <= nowUs) return 1;
    // Rounded up to whole ms and held to 1 to READ_WAIT_MS, so a reply due in 2.5 s is waited for
    // in 5 ms steps, each Read returning 0.
    const std::uint64_t waitMs = (dueUs - nowUs + 999) / 1000;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(waitMs, 1), READ_WAIT_MS));
}

// Resetting spectraHere_ makes the next vanishing wait for a fresh count of spectra; the device
// keeps its state.
void InProcessLine::ReturnIfDue(std::uint64_t nowMs) {
    if (!returning_ || nowMs < returnAtMs_) return;
    returning_ = false;
    mode_ = Mode::Working;
    spectraHere_ = 0;
}

// Clears the queued replies and the line's busy time, and through the injector makes the device
// forget a half-received request. Counters and device settings stay.
void InProcessLine::DropLine() {
    queue_.clear();
    lineFreeUs_ = 0;
    injector_->ResetLine();
}

void InProcessLine::SetMode(Mode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode == mode_) return;
    // Calling off a timed return here keeps ReturnIfDue from resetting the count a second time
    // later. Silent to Working keeps the count.
    if (mode == Mode::Working && mode_ == Mode::Gone) {
        spectraHere_ = 0;
        returning_ = false;
    }
    if (mode != Mode::Working) DropLine();
    mode_ = mode;
}

InProcessLine::Mode InProcessLine::mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

std::uint64_t InProcessLine::spectraServed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spectraServed_;
}

std::uint64_t InProcessLine::vanishings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vanishings_;
}

// Under the same mutex because Take updates the injector's counts.
std::uint64_t InProcessLine::replies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return injector_->replies();
}

std::uint64_t InProcessLine::faultCount(FaultKind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return injector_->count(kind);
}

std::string InProcessLine::FaultSummary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return injector_->Summary();
}

std::string InProcessLine::FaultReport() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return injector_->Report();
}

}  // namespace lxsim
