// The lxsim emulator as a child process on a temporary port, for --sim.
#pragma once

#include <sys/types.h>

#include <string>

#include "station/model.h"

namespace lxstation {

class Emulator {
public:
    Emulator() = default;
    ~Emulator() { Stop(); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // lxsim next to the running program (both are installed side by side).
    static std::string BesideThisProgram();

    // Starts `program` emulating `model` at `baud` and waits (at most a few
    // seconds) until it has printed its port. False with `error` set when it
    // cannot be started or does not come up.
    bool Start(const std::string& program, Model model, int baud, std::string& error);
    // The port to open.
    const std::string& port() const { return port_; }
    // Stops the emulator and removes the temporary directory. Safe to repeat.
    void Stop();

private:
    pid_t pid_ = -1;
    std::string dir_;
    std::string port_;
};

}  // namespace lxstation
