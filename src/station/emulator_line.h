// The emulator in this process as a line source: the emulator library's
// paced line (emulator/in_process_line.h) behind the drivers' host
// functions, so that every front end can run on an emulated sensor, on
// every platform, without a pseudo-terminal. A line that vanished
// (EmulatorConfig's vanishAfterSpectra) opens again only once its return
// time has come, as an adapter plugged back in.
#pragma once

#include <string>

#include "emulator/config.h"
#include "emulator/in_process_line.h"
#include "station/line.h"

namespace lxstation {

class EmulatorLine final : public Line {
public:
    // The sensor `config` describes, paced on `clock` (which must outlive
    // the line).
    EmulatorLine(const lxsim::EmulatorConfig& config, lx::Clock& clock) : emulated_(config, clock) {}

    std::string Name() const override { return "the emulator"; }
    OpenResult Reopen(std::string& message) override;
    void Close() override {}

    // The emulated line itself: its counts, and its mode for a caller that
    // pulls it out or silences it.
    lxsim::InProcessLine& Emulated() { return emulated_; }

protected:
    int64_t Send(const uint8_t* data, uint64_t length) override {
        return lxsim::InProcessLine::Write(&emulated_, data, length);
    }
    int64_t Receive(uint8_t* buffer, uint64_t capacity) override {
        return lxsim::InProcessLine::Read(&emulated_, buffer, capacity);
    }
    std::string ErrorText() override { return "the emulated sensor is gone"; }

private:
    lxsim::InProcessLine emulated_;
};

}  // namespace lxstation
