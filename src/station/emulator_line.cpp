#include "station/emulator_line.h"

namespace lxstation {

OpenResult EmulatorLine::Reopen(std::string& message) {
    // A read finds out whether a vanished line's return time has passed.
    std::uint8_t none = 0;
    lxsim::InProcessLine::Read(inner_.get(), &none, 0);
    if (inner_->mode() == lxsim::InProcessLine::Mode::Gone) {
        message = "the emulator has not come back yet";
        return OpenResult::Missing;
    }
    ClearFailure();
    return OpenResult::Ok;
}

}  // namespace lxstation
