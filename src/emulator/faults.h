// Fault injection: a layer between an emulated device and the transport that
// spoils some of the device's replies the way a bad line or a struggling
// sensor would. The device itself stays well-behaved; every fault is applied
// to the Exchanges it returns.
//
// Every reply draws the same fixed set of random numbers from a generator
// seeded once, so a run is reproducible from its seed and the sequence of
// requests, and changing one rate does not reshuffle the other faults.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "emulator/device.h"

namespace lxsim {

enum class FaultKind {
    Dead,        // no reply at all once the device has answered `deadAfter` requests
    Silence,     // a stretch of `silenceLength` requests left unanswered
    Drop,        // the reply is not sent
    Busy,        // LX5: a busy frame (command 0x40) instead of the reply
    Exception,   // LX9: a Modbus exception reply (code 4, device failure) instead
    OtherSlave,  // LX9: the reply comes from slave 2 (checksum recomputed)
    Oversize,    // the length field says 0xFFFF (LX5 frames, LX9 block replies)
    Truncate,    // the reply stops part-way
    Checksum,    // one bit of the checksummed bytes flipped after the checksum was made
    Late,        // the reply starts `lateMs` later than it would
    Noise,       // 1 to 16 random bytes before the reply
};
constexpr std::size_t kFaultKinds = 11;

// Name as used in options and reports ("other-slave", "noise", ...).
const char* FaultName(FaultKind kind);

enum class Protocol { Lx5, Lx9 };

// Probabilities per reply (0 to 1) and the counts that shape some faults.
struct FaultConfig {
    std::array<double, kFaultKinds> rate{};  // indexed by FaultKind; Dead is unused
    std::uint64_t deadAfter = 0;             // 0: the device never dies
    std::uint32_t silenceLength = 3;         // requests per silent stretch
    std::uint32_t lateMs = 2500;             // beyond every host time-out at small exposures
    std::uint64_t seed = 1;

    double& operator[](FaultKind kind) { return rate[static_cast<std::size_t>(kind)]; }
    double operator[](FaultKind kind) const { return rate[static_cast<std::size_t>(kind)]; }
    bool Any() const;
};

// True when `kind` makes sense for `protocol` (busy is LX5 only, exceptions
// and other slaves LX9 only, the rest both).
bool FaultApplies(FaultKind kind, Protocol protocol);

class FaultInjector final : public Device {
public:
    FaultInjector(Device& device, Protocol protocol, const FaultConfig& config);

    std::vector<Exchange> Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) override;
    void ResetLine() override { device_.ResetLine(); }

    // Spoils one reply as the faults drawn for it say. Exchanges without a
    // reply (frames the device threw away) pass unchanged.
    void Apply(Exchange& exchange);

    // Replies the device produced, and how many each fault spoiled.
    std::uint64_t replies() const { return replies_; }
    std::uint64_t count(FaultKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
    // "replies 812, noise 3, busy 1, ..." (only the kinds that apply).
    std::string Summary() const;
    // One "name count" line per kind that applies, after a "replies N" line.
    std::string Report() const;

private:
    std::uint64_t Next();
    double Uniform() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
    void Count(FaultKind kind) { ++counts_[static_cast<std::size_t>(kind)]; }

    Device& device_;
    Protocol protocol_;
    FaultConfig config_;
    std::uint64_t state_;
    std::uint64_t replies_ = 0;
    std::uint32_t silentLeft_ = 0;
    std::array<std::uint64_t, kFaultKinds> counts_{};
};

}  // namespace lxsim
