// The emulator in this process as a line source: the emulator library's
// device models and faults behind its paced line, so that `--sim` needs no
// pseudo-terminal and works on every platform.
#pragma once

#include <memory>
#include <string>

#include "emulator/config.h"
#include "emulator/in_process_line.h"
#include "station/line.h"
#include "station/model.h"

namespace lxstation {

class EmulatorLine final : public Line {
public:
    // The sensor `config` describes, paced on `clock` (which must outlive the
    // line).
    explicit EmulatorLine(const lxsim::EmulatorConfig& config, lx::Clock& clock = lx::SteadyClock())
        : inner_(std::make_unique<lxsim::InProcessLine>(config, clock)) {}

    std::string Name() const override { return "the emulator"; }
    const char* Noun() const override { return "emulator"; }
    // A vanished emulator is back once its return time has passed; until
    // then the line cannot be opened again.
    OpenResult Reopen(std::string& message) override;
    void Close() override {}

    lxsim::InProcessLine& emulator() { return *inner_; }

protected:
    int64_t Send(const uint8_t* data, uint64_t length) override {
        return lxsim::InProcessLine::Write(inner_.get(), data, length);
    }
    int64_t Receive(uint8_t* buffer, uint64_t capacity) override {
        return lxsim::InProcessLine::Read(inner_.get(), buffer, capacity);
    }
    std::string ErrorText() override { return "the emulated adapter was pulled out"; }

private:
    std::unique_ptr<lxsim::InProcessLine> inner_;
};

// The emulator a front end's --sim opens: an emulated `model` paced at
// `baud` (the front end's own options say both), described further by
// `options`, the emulator's option words as lxsim takes them, separated by
// blanks ("--fault-all 0.01 --seed 2 --stamp"; may be empty). False with
// `error` set, as one line without the program's name, for a word that is
// no emulator option, a value the emulator refuses, or --model or --baud
// among the words (the front end's own options give those).
bool EmulatorConfigFor(Model model, int baud, const std::string& options, lxsim::EmulatorConfig& config,
                       std::string& error);

}  // namespace lxstation
