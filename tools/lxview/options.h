// Command line of lxview: which sensors to show and where to serve the page.
#pragma once

#include <string>
#include <vector>

#include "emulator/config.h"
#include "station/model.h"

namespace lxview {

struct Options {
    std::vector<std::string> ports;  // serial ports named on the command line
    bool sim = false;                // show the emulator, run in this process
    bool probe = false;              // show every sensor found on this machine
    std::string simOptions;          // the emulator's option words, as given
    lxsim::EmulatorConfig emulator;  // with --sim: the model, --baud and simOptions
    // With --model: the model of every PORT (the probe asks for no other)
    // and of --sim; without it each port's model is found by probing, and
    // --sim emulates an LX5.
    lxstation::Model model = lxstation::Model::Lx5;
    bool modelGiven = false;
    int baud = 921600;
    // The exposure each sensor starts with (the layer's default); checked
    // against each sensor's model once it is known.
    int exposure = lxstation::RangeOf(lxstation::Model::Lx5, lxstation::Setting::Exposure).initial;
    std::string listen = "127.0.0.1";
    int httpPort = 8090;  // 0: any free port
    bool open = false;    // start the default browser
    bool help = false;
};

struct ParsedOptions {
    bool ok = false;
    Options options;
    std::string error;  // why not, when !ok
};

// Parses the arguments after the program name. With --help anywhere the
// result is ok with `help` set and nothing else checked.
ParsedOptions ParseArguments(const std::vector<std::string>& args);

// The text of --help.
const char* UsageText();

}  // namespace lxview
