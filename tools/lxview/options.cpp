/*
 * Turns lxview's arguments into Options, stopping at the first error with a message for the user.
 * One pass reads each option, taking its value from the following argument; cross-checks come
 * after the pass, so their outcome does not depend on argument order. Exposure limits and emulator
 * options are judged by the lxstation layer, which also supplies the refusal text.
 */
#include "lxview/options.h"

#include <cerrno>
#include <cstdlib>

#include "station/emulator_line.h"
#include "station/front_end.h"

namespace lxview {
namespace {

// A whole decimal number in [min, max], nothing else in the text.
template <typename Number>
bool ParseNumber(const std::string& text, long min, long max, Number& out) {
    // At most 18 characters keeps any digit string below the range of long long, so an overflow
    // here cannot arise.
    if (text.empty() || text.size() > 18) return false;
    char* end = nullptr;
    // strtoll sets errno only on failure, so it is cleared first.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // `end` must reach the text's end, so "12x" is refused; the bounds are inclusive, so 0 is a
    // valid --http-port.
    if (errno != 0 || end != text.c_str() + text.size() || v < min || v > max) return false;
    // The callers' bounds (4000000, 65535, 2^30) all fit an int, so the cast keeps the value.
    out = static_cast<Number>(v);
    return true;
}

const char kUsage[] =
    "usage: lxview [PORT... | --sim | --probe] [options]\n"
    "Shows the live spectra of LX5 and LX9 sensors in a browser.\n"
    "\n"
    "  PORT...            serial ports of the sensors: paths (/dev/ttyUSB0) or names under /dev\n"
    "  --sim              show the emulator, run inside lxview (no port, no other program)\n"
    "  --sim-options WORDS\n"
    "                     with --sim: the emulator's options as lxsim takes them, in one\n"
    "                     argument: \"--fault-all 0.01 --seed 2\", \"--source lamp\",\n"
    "                     \"--vanish-after 100 --return-after 2000\" (its model and rate\n"
    "                     are --model and --baud)\n"
    "  --probe            show every sensor found on the machine's serial ports (writes\n"
    "                     a query to each port that is not in use)\n"
    "  --model M          lx5 or lx9: the model of every PORT and of --sim (default:\n"
    "                     each port's model is found by probing; --sim emulates an lx5)\n"
    "  --baud N           line rate (default 921600, 8N1)\n"
    "  --exposure N       exposure to start with, 1 to 65535 (default 100)\n"
    "  --listen ADDRESS   address to serve on (default 127.0.0.1); any other than a\n"
    "                     loopback address (127.x.y.z, ::1, localhost) needs the token\n"
    "                     printed with the URL\n"
    "  --http-port N      TCP port of the page (default 8090; 0: any free port)\n"
    "  --open             open the page in the default browser\n"
    "  --help             this text\n"
    "\n"
    "The page's address is printed on standard output. Ctrl-C stops the server.\n";

// `ok` stays false from ParsedOptions' default.
ParsedOptions Fail(std::string message) {
    ParsedOptions result;
    result.error = std::move(message);
    return result;
}

}  // namespace

const char* UsageText() { return kUsage; }

ParsedOptions ParseArguments(const std::vector<std::string>& args) {
    ParsedOptions result;
    // When this answers, the result is returned as it stands and no other argument is read.
    if (lxstation::AnswerHelp(args, result)) return result;
    Options& o = result.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Consumes the next argument by advancing `i`, so a value is never read again as an option
        // or port; fails when the option is the last argument.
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
        } else if (arg == "--sim-options") {
            // An empty value is refused too, since emptiness later tells whether --sim-options was
            // given at all.
            if (!value(o.simOptions) || o.simOptions.empty())
                return Fail("--sim-options needs the emulator's options in one argument (\"--fault-all 0.01\")");
        } else if (arg == "--model") {
            if (!value(text)) return Fail("--model needs lx5 or lx9");
            if (!lxstation::ModelNamed(text, o.model)) return Fail("unknown model '" + text + "': lx5 or lx9");
            o.modelGiven = true;
        } else if (arg == "--baud") {
            if (!value(text) || !ParseNumber(text, 1, 4000000, o.baud))
                return Fail("--baud needs a line rate from 1 to 4000000");
        } else if (arg == "--exposure") {
            // The layer's text for a value outside the model's range.
            const lxstation::Range& range = lxstation::RangeOf(o.model, lxstation::Setting::Exposure);
            long long number = 0;
            // The wide bounds let a number outside the model's range, such as 70000, reach
            // RefusalText and get the layer's message; only non-numbers or values beyond 2^30 get
            // this text. The model used is the one set by a --model before this option, otherwise
            // Lx5.
            if (!value(text) || !ParseNumber(text, -(1L << 30), 1L << 30, number))
                return Fail("--exposure needs a whole number from " + std::to_string(range.min) + " to " +
                            std::to_string(range.max));
            // An empty refusal means the value is accepted.
            const std::string refused = lxstation::RefusalText(o.model, lxstation::Setting::Exposure, number);
            if (!refused.empty()) return Fail(refused);
            o.exposure = static_cast<int>(number);
        } else if (arg == "--listen") {
            if (!value(o.listen) || o.listen.empty()) return Fail("--listen needs an address");
        } else if (arg == "--http-port") {
            if (!value(text) || !ParseNumber(text, 0, 65535, o.httpPort))
                return Fail("--http-port needs a number from 0 to 65535");
        } else if (!arg.empty() && arg[0] == '-') {
            // Any argument starting with '-', "-" alone included, is an unknown option, never a
            // port.
            return Fail("unknown option " + arg);
        } else {
            // Ports keep their order; a repeated port is kept twice.
            o.ports.push_back(arg);
        }
    }
    // Any number of ports counts as one source.
    const int sources = (o.sim ? 1 : 0) + (o.probe ? 1 : 0) + (o.ports.empty() ? 0 : 1);
    if (sources == 0) return Fail("name the sensors' ports, or use --sim or --probe");
    if (sources > 1) return Fail("give ports, --sim or --probe, only one of them");
    std::string refused;
    // Checked after the pass, so "--sim-options X --sim" is accepted.
    if (!o.simOptions.empty() && !o.sim) return Fail("--sim-options applies only with --sim");
    // Runs after the pass, so a --model or --baud given after --sim still shapes the emulator.
    if (o.sim && !lxstation::EmulatorConfigFor(o.model, o.baud, o.simOptions, o.emulator, refused))
        return Fail("--sim-options: " + refused);
    result.ok = true;
    return result;
}

}  // namespace lxview
