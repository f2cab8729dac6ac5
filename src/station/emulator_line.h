// The emulated sensor in this process as the station's line source: the
// emulator library's device models behind its paced in-process line, as
// lxsim serves them on a pseudo-terminal but without one, so that opening
// the emulator works on every platform and costs no child process.
#pragma once

#include <memory>
#include <string>

#include "emulator/config.h"
#include "emulator/in_process_line.h"
#include "station/line.h"

namespace lxstation {

class EmulatorLine final : public Line {
public:
    // The sensor `config` describes, paced on the real clock.
    explicit EmulatorLine(const lxsim::EmulatorConfig& config) : line_(std::make_unique<lxsim::InProcessLine>(config)) {}

    std::string Name() const override { return "the emulator"; }
    // The device lives as long as the line: closing it loses nothing, so a
    // reopen is always possible.
    OpenResult Reopen(std::string&) override {
        ClearFailure();
        return OpenResult::Ok;
    }
    void Close() override {}

protected:
    int64_t Send(const uint8_t* data, uint64_t length) override {
        return lxsim::InProcessLine::Write(line_.get(), data, length);
    }
    int64_t Receive(uint8_t* buffer, uint64_t capacity) override {
        return lxsim::InProcessLine::Read(line_.get(), buffer, capacity);
    }
    std::string ErrorText() override { return "the emulated line went away"; }

private:
    std::unique_ptr<lxsim::InProcessLine> line_;
};

}  // namespace lxstation
