// Command line of lxsim: which device to emulate, how it behaves on the line,
// the faults it injects, and where its port appears.
#pragma once

#include <string>
#include <vector>

#include "emulator/config.h"
#include "lxsim/pty_transport.h"

namespace lxsim {

struct Options {
    // The device, its faults and its line, as the emulator library reads
    // them; its line settings are also in `serve`.
    EmulatorConfig emulator;
    ServeOptions serve;
    std::string link;         // empty: no symlink
    std::string faultReport;  // empty: no report file
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    bool ok = false;
    Options options;
    std::string error;  // why not, when !ok
};

// Parses the arguments after the program name, in order; --help and
// --version stop at once with `help` or `version` set. The emulator's
// options are read by the emulator library (emulator/config.h), the
// transport's and the program's here. Every value is checked, and so is what
// only shows once all are read (a fault or --pixels that does not fit the
// model, a stamp without room, an identity too long for its field).
ParsedOptions ParseArguments(const std::vector<std::string>& args);

// The text of --help.
const char* UsageText();

}  // namespace lxsim
