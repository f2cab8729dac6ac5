// Command line of lxsim: which device to emulate, how it behaves on the line,
// the faults it injects, and where its port appears.
#pragma once

#include <string>
#include <vector>

#include "lxsim/faults.h"
#include "lxsim/lx5_device.h"
#include "lxsim/lx9_device.h"
#include "lxsim/pty_transport.h"

namespace lxsim {

struct Options {
    Protocol protocol = Protocol::Lx5;
    Lx5Config lx5;  // the device, when protocol is Lx5
    Lx9Config lx9;  // the device, when protocol is Lx9
    ServeOptions serve;
    FaultConfig faults;       // rates resolved: --fault-all fills what was not given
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
// --version stop at once with `help` or `version` set. Every value is checked, and so is what only shows
// once all are read (a fault or --pixels that does not fit the model, a
// stamp without room, an identity too long for its field).
ParsedOptions ParseArguments(const std::vector<std::string>& args);

// The text of --help.
const char* UsageText();

}  // namespace lxsim
