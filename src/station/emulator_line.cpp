#include "station/emulator_line.h"

namespace lxstation {

OpenResult EmulatorLine::Reopen(std::string& message) {
    // An empty write is the emulated line's own question "are you there?":
    // it sends nothing, and fails only while the line is gone (a return
    // that is due happens on it).
    if (lxsim::InProcessLine::Write(&emulated_, nullptr, 0) < 0) {
        message = "the emulated sensor has not come back";
        return OpenResult::Missing;
    }
    ClearFailure();
    return OpenResult::Ok;
}

}  // namespace lxstation
