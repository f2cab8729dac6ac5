// What an emulated sensor is: its model and identity, the scene it looks at,
// the faults it injects and how its line behaves, as read from the option
// words that lxsim takes and that any other program may offer for its
// emulator ("--model lx9 --seed 7 --fault-all 0.01").
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/device.h"
#include "emulator/faults.h"
#include "emulator/lx5_device.h"
#include "emulator/lx9_device.h"

namespace lxsim {

struct EmulatorConfig {
    Protocol protocol = Protocol::Lx5;
    Lx5Config lx5;       // the device, when protocol is Lx5
    Lx9Config lx9;       // the device, when protocol is Lx9
    FaultConfig faults;  // rates resolved: --fault-all fills what was not given
    // The line: replies are paced at this rate, 10 bits per byte.
    int baud = 921600;
    // > 0: once this many spectra have been served since the line appeared,
    // the next request goes unanswered and the line vanishes, as when an
    // adapter is pulled out mid-request.
    std::uint64_t vanishAfterSpectra = 0;
    // >= 0: a vanished line comes back after this many ms, the device
    // unchanged; < 0: it stays gone.
    long long returnAfterMs = -1;
};

// The device that `config` describes, as it is at power-on (without the
// faults: those are applied around it).
std::unique_ptr<Device> MakeDevice(const EmulatorConfig& config);

// Reads the emulator's option words one option at a time, so that a program
// can take options of its own among them (lxsim takes --link and others).
// Every value is checked as it is read; what shows only once all are read
// (a fault or --pixels that does not fit the model, a stamp without room, an
// identity too long for its field) is checked by Finish.
class EmulatorOptionReader {
public:
    enum class Step {
        Taken,    // an emulator option, read; `i` is at its last word
        NotMine,  // not an emulator option; nothing changed
        Refused,  // an emulator option with a bad or missing value: error()
    };

    // Reads the option at words[i] and the value after it, if it takes one.
    Step Read(const std::vector<std::string>& words, std::size_t& i);
    // The configuration, once every word is read; false with error() set
    // when the options do not fit together.
    bool Finish(EmulatorConfig& config);
    // Why the last Read or Finish refused, as one line without the program's
    // name ("--baud needs a rate from 50").
    const std::string& error() const { return error_; }
    // The settings as read so far, before Finish resolves what depends on
    // the model (for a caller's own checks of how its options fit them).
    const EmulatorConfig& readSoFar() const { return config_; }

private:
    Step Refuse(const std::string& message);
    bool Fail(const std::string& message);

    EmulatorConfig config_;
    std::string model_ = "lx5";
    std::string name_;  // as given, for whichever model
    bool nameGiven_ = false;
    std::string serial_;
    bool serialGiven_ = false;
    bool pixelsGiven_ = false;
    bool stamp_ = false;
    std::array<bool, kFaultKinds> faultGiven_{};
    double faultAll_ = 0.0;
    std::string error_;
};

struct ParsedEmulatorOptions {
    bool ok = false;
    EmulatorConfig config;
    std::string error;  // why not, when !ok
};

// The whole list of words, each an emulator option or its value, in order:
// the configuration, or why not ("unknown option --bogus" for a word that is
// not one). No words: an LX5 with every default.
ParsedEmulatorOptions ParseEmulatorOptions(const std::vector<std::string>& words);

// A whole decimal number from `min` to `max`; false, with `value`
// unspecified, for anything else (empty, null, trailing characters, out of
// range).
bool ParseWholeNumber(const char* text, long long min, long long max, long long& value);

}  // namespace lxsim
