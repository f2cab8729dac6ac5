// The emulator serves a pseudo-terminal and so runs on Linux only: on
// Windows --sim is refused with a message, and a port must be named.
#include "station/emulator_process.h"

namespace lxstation {

std::string Emulator::BesideThisProgram() { return "lxsim"; }

bool Emulator::Start(const std::string&, Model, int, std::string& error) {
    error = "the emulator (--sim) runs on Linux only; name a COM port instead";
    return false;
}

void Emulator::Stop() {}

}  // namespace lxstation
