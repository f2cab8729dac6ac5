/*
 * Wraps a Device so that the replies it returns can be spoiled on their way out. Receive hands the
 * bytes to the wrapped device unchanged, then runs Apply on each Exchange it gets back. For each
 * reply, Apply draws a fixed set of numbers from one private generator and checks the faults in a
 * fixed order. Dead, silence and drop withhold the reply and end the check. Busy, exception, other
 * slave, oversize, truncate, checksum, late and noise can stack on the same reply, each working on
 * what the earlier ones left.
 */
#include "emulator/faults.h"

#include <algorithm>

#include "emulator/lx5_device.h"
#include "emulator/lx9_device.h"

namespace lxsim {
namespace {

// Indexed by FaultKind's value, so its order must follow the enum; FaultName, Summary and Report
// all read it directly.
constexpr const char* kNames[kFaultKinds] = {
    "dead", "silence", "drop", "busy", "exception", "other-slave", "oversize", "truncate", "checksum", "late", "noise",
};

// The busy command byte, the Modbus exception code for device failure, and the slave address that
// the other-slave fault writes into byte 0.
constexpr std::uint8_t kLx5Busy = 0x40;
constexpr std::uint8_t kModbusDeviceFailure = 0x04;
constexpr std::uint8_t kOtherSlave = 0x02;
constexpr std::size_t kMaxNoise = 16;

// One step of a 64-bit mixing generator: it advances `state` by a fixed odd increment and
// scrambles the sum. It is also run on a local copy of a draw to make noise bytes without touching
// state_.
std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Called after a byte of an LX9 frame has changed: it strips the two checksum bytes and rebuilds
// the frame from the rest through Lx9Device::Frame. Needs at least 2 bytes; callers check for 3 or
// more.
void PutModbusCrc(Bytes& frame) {
    frame.resize(frame.size() - 2);
    frame = Lx9Device::Frame(std::move(frame));
}

}  // namespace

const char* FaultName(FaultKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

// A death count or any rate above zero counts, including the unused Dead slot of rate if something
// set it.
bool FaultConfig::Any() const {
    if (deadAfter != 0) return true;
    return std::any_of(rate.begin(), rate.end(), [](double r) { return r > 0.0; });
}

bool FaultApplies(FaultKind kind, Protocol protocol) {
    switch (kind) {
        case FaultKind::Busy:
            return protocol == Protocol::Lx5;
        case FaultKind::Exception:
        case FaultKind::OtherSlave:
            return protocol == Protocol::Lx9;
        default:
            return true;
    }
}

FaultInjector::FaultInjector(Device& device, Protocol protocol, const FaultConfig& config)
    // Its own stream, apart from the spectrum noise that shares the seed.
    : device_(device), protocol_(protocol), config_(config), state_(config.seed ^ 0x6661756C74730000ull) {}

std::uint64_t FaultInjector::Next() { return SplitMix(state_); }

// Faults act only on the Exchanges, after the device has handled the bytes, so the device's state
// advances as if every reply had gone out intact.
std::vector<Exchange> FaultInjector::Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
    std::vector<Exchange> exchanges = device_.Receive(data, size, nowMs);
    for (Exchange& ex : exchanges) Apply(ex);
    return exchanges;
}

void FaultInjector::Apply(Exchange& ex) {
    // Thrown-away frames draw nothing and are not counted, so they leave the random stream where
    // it was.
    if (ex.reply.empty()) return;
    ++replies_;

    // The same draws for every reply, whether or not they are used.
    std::array<double, kFaultKinds> chance{};
    for (double& c : chance) c = Uniform();
    const double cutAt = Uniform();
    const double flipAt = Uniform();
    // Its low 3 bits pick the bit the checksum fault flips; the bits above them set the noise
    // length and seed the noise bytes.
    std::uint64_t extra = Next();
    // A kind strikes when its draw falls below its rate: rate 0 never strikes, and rate 1 always
    // does, since Uniform stays below 1.
    auto hit = [&](FaultKind kind) {
        return FaultApplies(kind, protocol_) && chance[static_cast<std::size_t>(kind)] < config_[kind];
    };
    auto withhold = [&](FaultKind kind, const char* why) {
        Count(kind);
        ex.reply.clear();
        ex.spectrum = false;
        ex.summary += std::string(" [fault: ") + why + "]";
    };

    // With deadAfter 3, replies 1 to 3 pass and every later one is withheld; replies_ only grows,
    // so the device never recovers.
    if (config_.deadAfter != 0 && replies_ > config_.deadAfter) return withhold(FaultKind::Dead, "dead, no reply");
    if (silentLeft_ > 0) {
        --silentLeft_;
        return withhold(FaultKind::Silence, "silent, no reply");
    }
    if (hit(FaultKind::Silence)) {
        // With silenceLength 3, the striking reply and the next 2 are withheld; a length of 0 acts
        // as 1.
        silentLeft_ = config_.silenceLength > 0 ? config_.silenceLength - 1 : 0;
        return withhold(FaultKind::Silence, "silent, no reply");
    }
    if (hit(FaultKind::Drop)) return withhold(FaultKind::Drop, "reply dropped");

    std::string applied;
    auto note = [&](FaultKind kind) {
        Count(kind);
        applied += applied.empty() ? " [fault: " : ", ";
        applied += FaultName(kind);
    };
    Bytes& r = ex.reply;
    const bool lx5 = protocol_ == Protocol::Lx5;

    // Busy replaces the whole reply, so the faults after it work on the busy frame instead.
    if (hit(FaultKind::Busy)) {
        r = Lx5Device::Frame(kLx5Busy, Bytes{0x00});
        ex.spectrum = false;
        note(FaultKind::Busy);
    }
    if (hit(FaultKind::Exception) && r.size() >= 2) {
        r = Lx9Device::Frame({r[0], static_cast<std::uint8_t>(r[1] | Lx9Device::kExceptionFlag), kModbusDeviceFailure});
        ex.spectrum = false;
        note(FaultKind::Exception);
    }
    if (hit(FaultKind::OtherSlave) && r.size() >= 3) {
        r[0] = kOtherSlave;
        PutModbusCrc(r);
        note(FaultKind::OtherSlave);
    }
    // The LX5 length sits at bytes 3-4 of every frame; an LX9 block reply
    // has its two-byte length at 2-3 (a standard reply's one byte cannot lie
    // beyond 255).
    if (hit(FaultKind::Oversize)) {
        if (lx5 && r.size() >= 5) {
            r[3] = r[4] = 0xFF;
            note(FaultKind::Oversize);
        } else if (!lx5 && ex.spectrum && r.size() >= 6) {
            r[2] = r[3] = 0xFF;
            PutModbusCrc(r);
            note(FaultKind::Oversize);
        }
    }
    // cutAt is below 1, so at least one byte stays and at least one goes: a 10-byte reply with
    // cutAt 0.5 keeps 1 + 4 = 5 bytes.
    if (hit(FaultKind::Truncate) && r.size() >= 2) {
        r.resize(1 + static_cast<std::size_t>(cutAt * static_cast<double>(r.size() - 1)));
        ex.spectrum = false;
        note(FaultKind::Truncate);
    }
    if (hit(FaultKind::Checksum) && r.size() >= 3) {
        // LX5: the payload (or, when empty, the checksum itself); LX9: any
        // byte before the checksum.
        std::size_t first = 0;
        std::size_t end = r.size() - 2;
        if (lx5) {
            first = std::min<std::size_t>(5, r.size() - 2);
            if (end <= first) end = r.size();
        }
        // LX5, 12 bytes: first 5, end 10, so the flip lands in bytes 5 to 9. LX5, 7 bytes: end 5
        // is not past first 5, so end becomes 7 and the flip lands in byte 5 or 6.
        const std::size_t at = first + static_cast<std::size_t>(flipAt * static_cast<double>(end - first));
        r[std::min(at, r.size() - 1)] ^= static_cast<std::uint8_t>(1u << (extra & 7));
        note(FaultKind::Checksum);
    }
    // Dropped whether or not the checksum fault struck, so the noise draw does not depend on it.
    extra >>= 3;
    if (hit(FaultKind::Late)) {
        ex.delayMs += config_.lateMs;
        note(FaultKind::Late);
    }
    if (hit(FaultKind::Noise)) {
        // Example: extra % 16 = 5 gives 6 bytes, made from a copy of extra. The noise goes first,
        // so a late fault on the same reply delays the noise too.
        const std::size_t n = 1 + static_cast<std::size_t>(extra % kMaxNoise);
        std::uint64_t noiseState = extra;
        Bytes noise(n);
        for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(SplitMix(noiseState));
        r.insert(r.begin(), noise.begin(), noise.end());
        note(FaultKind::Noise);
    }
    // One bracket lists every stacked fault, as " [fault: busy, late]".
    if (!applied.empty()) ex.summary += applied + "]";
}

std::string FaultInjector::Summary() const {
    std::string text = "replies " + std::to_string(replies_);
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
        // A kind that cannot occur on this protocol is left out, so an LX9 report never shows
        // busy.
        if (!FaultApplies(static_cast<FaultKind>(k), protocol_)) continue;
        text += std::string(", ") + kNames[k] + " " + std::to_string(counts_[k]);
    }
    return text;
}

std::string FaultInjector::Report() const {
    std::string text = "replies " + std::to_string(replies_) + "\n";
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
        if (!FaultApplies(static_cast<FaultKind>(k), protocol_)) continue;
        text += std::string(kNames[k]) + " " + std::to_string(counts_[k]) + "\n";
    }
    return text;
}

}  // namespace lxsim
