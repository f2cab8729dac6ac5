#include "lxview/options.h"

namespace lxview {
namespace {

using lxcapture::ParseNumber;

const char kUsage[] =
    "usage: lxview [PORT... | --sim | --probe] [options]\n"
    "Shows the live spectra of LX5 and LX9 sensors in a browser.\n"
    "\n"
    "  PORT...            serial ports of the sensors: paths (/dev/ttyUSB0) or names under /dev\n"
    "  --sim              start the lxsim emulator on a temporary port and show it\n"
    "  --probe            show every sensor found on the machine's serial ports (writes\n"
    "                     a query to each port that is not in use)\n"
    "  --lxsim PATH       the emulator to start with --sim (default: lxsim next to lxview)\n"
    "  --model M          lx5 (default) or lx9, for PORT... and --sim\n"
    "  --baud N           line rate (default 921600, 8N1)\n"
    "  --exposure N       exposure to start with, 0 to 65535 (default 50)\n"
    "  --listen ADDRESS   address to serve on (default 127.0.0.1); any other than a\n"
    "                     loopback address (127.x.y.z, ::1, localhost) needs the token\n"
    "                     printed with the URL\n"
    "  --http-port N      TCP port of the page (default 8090; 0: any free port)\n"
    "  --open             open the page in the default browser\n"
    "  --help             this text\n"
    "\n"
    "The page's address is printed on standard output. Ctrl-C stops the server.\n";

ParsedOptions Fail(std::string message) {
    ParsedOptions result;
    result.error = std::move(message);
    return result;
}

}  // namespace

const char* UsageText() { return kUsage; }

ParsedOptions ParseArguments(const std::vector<std::string>& args) {
    ParsedOptions result;
    Options& o = result.options;
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            result.ok = true;
            return result;
        }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--sim") {
            o.sim = true;
        } else if (arg == "--probe") {
            o.probe = true;
        } else if (arg == "--open") {
            o.open = true;
        } else if (arg == "--lxsim") {
            if (!value(o.lxsimPath) || o.lxsimPath.empty()) return Fail("--lxsim needs a path");
        } else if (arg == "--model") {
            if (!value(text)) return Fail("--model needs lx5 or lx9");
            if (text == "lx5")
                o.model = lxcapture::Model::Lx5;
            else if (text == "lx9")
                o.model = lxcapture::Model::Lx9;
            else
                return Fail("unknown model '" + text + "': lx5 or lx9");
        } else if (arg == "--baud") {
            if (!value(text) || !ParseNumber(text, 1, 4000000, o.baud))
                return Fail("--baud needs a line rate from 1 to 4000000");
        } else if (arg == "--exposure") {
            if (!value(text) || !ParseNumber(text, 0, lxcapture::kMaxExposure, o.exposure))
                return Fail("--exposure needs a number from 0 to 65535");
        } else if (arg == "--listen") {
            if (!value(o.listen) || o.listen.empty()) return Fail("--listen needs an address");
        } else if (arg == "--http-port") {
            if (!value(text) || !ParseNumber(text, 0, 65535, o.httpPort))
                return Fail("--http-port needs a number from 0 to 65535");
        } else if (!arg.empty() && arg[0] == '-') {
            return Fail("unknown option " + arg);
        } else {
            o.ports.push_back(arg);
        }
    }
    const int sources = (o.sim ? 1 : 0) + (o.probe ? 1 : 0) + (o.ports.empty() ? 0 : 1);
    if (sources == 0) return Fail("name the sensors' ports, or use --sim or --probe");
    if (sources > 1) return Fail("give ports, --sim or --probe, only one of them");
    result.ok = true;
    return result;
}

}  // namespace lxview
