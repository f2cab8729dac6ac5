// An emulated sensor as the station's line source, on a virtual clock: the
// lxsim device models behind the handles' in-process line. Its replies can
// be spoiled by one of the emulator's faults until the test heals it, it can
// stay mute (nothing attached), forget calibration writes, and the line can
// go away and come back (with the same sensor or another).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "unpaced_line.h"
#include "emulator/faults.h"
#include "emulator/lx5_device.h"
#include "emulator/lx9_device.h"
#include "station/line.h"
#include "virtual_clock.h"

namespace lxtest {

// A device whose replies the test spoils on demand.
class FaultyDevice final : public lxsim::Device {
public:
    FaultyDevice(std::unique_ptr<lxsim::Device> device, lxsim::Protocol protocol)
        : device_(std::move(device)), protocol_(protocol) {}

    // Every reply from now on spoiled by `kind`, until Heal (or only the
    // next `replies` of them).
    void Spoil(lxsim::FaultKind kind, int replies = 0) {
        lxsim::FaultConfig config;
        config[kind] = 1.0;
        config.silenceLength = 1;
        injector_ = std::make_unique<lxsim::FaultInjector>(*device_, protocol_, config);
        spoilLeft_ = replies;
    }
    // Replies spoiled at random as `config` says (every kind at 1 %, say).
    void SpoilAtRandom(const lxsim::FaultConfig& config) {
        injector_ = std::make_unique<lxsim::FaultInjector>(*device_, protocol_, config);
    }
    void Heal() { injector_.reset(); }
    // No reply to anything: a port with nothing attached.
    bool mute = false;
    // LX5: calibration writes acknowledged but not stored.
    bool forgetCoefficients = false;
    // Requests received.
    int requests = 0;

    std::vector<lxsim::Exchange> Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) override {
        ++requests;
        if (forgetCoefficients && size > 2 && data[2] == lxsim::Lx5Device::kSetCoefficients) {
            lxsim::Exchange ack;
            ack.reply = lxsim::Lx5Device::Frame(lxsim::Lx5Device::kSetCoefficients, {0x00});
            return {ack};
        }
        std::vector<lxsim::Exchange> exchanges = device_->Receive(data, size, nowMs);
        for (lxsim::Exchange& exchange : exchanges) {
            if (mute) exchange.reply.clear();
            if (injector_) injector_->Apply(exchange);
            if (injector_ && spoilLeft_ > 0 && --spoilLeft_ == 0) injector_.reset();
        }
        return exchanges;
    }
    void ResetLine() override { device_->ResetLine(); }

private:
    std::unique_ptr<lxsim::Device> device_;
    lxsim::Protocol protocol_;
    std::unique_ptr<lxsim::FaultInjector> injector_;
    int spoilLeft_ = 0;
};

inline std::unique_ptr<FaultyDevice> EmulatedLx5(const lxsim::Lx5Config& config = {}) {
    return std::make_unique<FaultyDevice>(std::make_unique<lxsim::Lx5Device>(config), lxsim::Protocol::Lx5);
}
inline std::unique_ptr<FaultyDevice> EmulatedLx9(const lxsim::Lx9Config& config = {}) {
    return std::make_unique<FaultyDevice>(std::make_unique<lxsim::Lx9Device>(config), lxsim::Protocol::Lx9);
}

// The line: answers at once; every read that finds nothing moves the
// virtual clock on by a millisecond, as a real read waits a little.
class EmulatedLine final : public lxstation::Line {
public:
    EmulatedLine(std::unique_ptr<FaultyDevice> device, VirtualClock& clock) : clock_(clock) { Plug(std::move(device)); }

    FaultyDevice& device() { return *device_; }
    // The adapter pulled out: both host functions fail from now on, and the
    // line cannot be opened again until Plug.
    void Unplug() {
        present_ = false;
        if (inner_) inner_->mode = InProcessLine::Mode::Gone;
    }
    // A device on the line again (the same one, or another sensor).
    void Plug(std::unique_ptr<FaultyDevice> device) {
        device_ = device.get();
        inner_ = std::make_unique<InProcessLine>(std::move(device));
        present_ = true;
    }
    int reopened = 0;

    std::string Name() const override { return "the emulator"; }
    lxstation::OpenResult Reopen(std::string& message) override {
        ++reopened;
        if (!present_) {
            message = "the emulator is unplugged";
            return lxstation::OpenResult::Missing;
        }
        ClearFailure();
        return lxstation::OpenResult::Ok;
    }
    void Close() override {}

protected:
    int64_t Send(const uint8_t* data, uint64_t length) override {
        return InProcessLine::Write(inner_.get(), data, length);
    }
    int64_t Receive(uint8_t* buffer, uint64_t capacity) override {
        const int64_t got = InProcessLine::Read(inner_.get(), buffer, capacity);
        if (got == 0) clock_.Advance(1);
        return got;
    }
    std::string ErrorText() override { return "unplugged"; }

private:
    VirtualClock& clock_;
    std::unique_ptr<InProcessLine> inner_;
    FaultyDevice* device_ = nullptr;
    bool present_ = true;
};

}  // namespace lxtest
