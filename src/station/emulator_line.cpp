/*
 * Lets an in-process emulator that has vanished come back, and turns a front end's model, baud and
 * option words into an emulator configuration.
 */
#include "station/emulator_line.h"

#include <sstream>
#include <vector>

namespace lxstation {

OpenResult EmulatorLine::Reopen(std::string& message) {
    // A read finds out whether a vanished line's return time has passed.
    std::uint8_t none = 0;
    // The capacity is 0, so no byte is taken from the line; only the emulator's mode can change.
    lxsim::InProcessLine::Read(inner_.get(), &none, 0);
    if (inner_->mode() == lxsim::InProcessLine::Mode::Gone) {
        message = "the emulator has not come back yet";
        return OpenResult::Missing;
    }
    // The base Line's failure is cleared only once the emulator is no longer gone.
    ClearFailure();
    return OpenResult::Ok;
}

bool EmulatorConfigFor(Model model, int baud, const std::string& options, lxsim::EmulatorConfig& config,
                       std::string& error) {
    // The front end's model and baud come first, then the user's words in their order. Refusing
    // another --model or --baud keeps `options` from overriding those two.
    std::vector<std::string> words = {"--model", ModelName(model), "--baud", std::to_string(baud)};
    std::istringstream split(options);
    for (std::string word; split >> word;) {
        if (word == "--model" || word == "--baud") {
            error = word + " is an option of its own, not one of the emulator's";
            return false;
        }
        words.push_back(word);
    }
    const lxsim::ParsedEmulatorOptions parsed = lxsim::ParseEmulatorOptions(words);
    if (!parsed.ok) {
        error = parsed.error;
        return false;
    }
    // `config` is written only after the parse succeeds.
    config = parsed.config;
    return true;
}

}  // namespace lxstation
