// Command line of lxview: which sensors to show and where to serve the page.
#pragma once

#include <string>
#include <vector>

#include "lxcapture/options.h"
#include "station/lxview_names.h"

namespace lxview {

struct Options {
    std::vector<std::string> ports;                  // serial ports named on the command line
    bool sim = false;                                // start the emulator and show it
    bool probe = false;                              // show every sensor found on this machine
    std::string lxsimPath;                           // empty: beside our own executable
    lxcapture::Model model = lxcapture::Model::Lx5;  // for PORT... and --sim
    int baud = 921600;
    int exposure = 50;  // the exposure each sensor starts with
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
