// Command line of lxcapture: what to capture, from where, and where to put it.
#pragma once

#include <string>
#include <vector>

namespace lxcapture {

enum class Model { Lx5, Lx9 };

// "lx5" or "lx9".
const char* ModelName(Model model);

// Exit statuses, one per kind of failure a user can act on.
enum ExitCode : int {
    kExitOk = 0,
    kExitOther = 1,          // an output file cannot be written, the emulator cannot start
    kExitUsage = 2,          // bad arguments
    kExitNoPort = 3,         // the port does not exist or cannot be opened
    kExitPortBusy = 4,       // another program holds the port
    kExitNoAnswer = 5,       // the device does not answer its queries
    kExitAcquisition = 6,    // a spectrum or the exposure search failed, or the port during them
    kExitInterrupted = 130,  // SIGINT, SIGTERM or SIGHUP
};

struct Options {
    std::string port;         // empty with --sim
    bool sim = false;
    std::string lxsimPath;    // empty: next to our own executable
    Model model = Model::Lx5;
    int baud = 921600;
    int exposure = 100;       // fixed exposure, unless autoPercent > 0
    int autoPercent = 0;      // > 0: search the exposure for this % of full scale
    int count = 1;
    bool average = false;
    std::string csvPath;      // "-" for standard output; both empty: CSV on standard output
    std::string svgPath;      // "-" for standard output
    bool quiet = false;
    bool verbose = false;
    bool help = false;
};

// Largest exposure accepted: the LX9 exposure register holds 16 bits.
constexpr int kMaxExposure = 65535;
constexpr int kMaxCount = 100000;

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

}  // namespace lxcapture
