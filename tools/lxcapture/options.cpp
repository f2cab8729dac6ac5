#include "lxcapture/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace lxcapture {
namespace {

const char kUsage[] =
    "usage: lxcapture [PORT | --sim | --serial-number SN] [options]\n"
    "       lxcapture --list | --probe [PORT]\n"
    "Captures spectra from an LX5 or LX9 sensor and writes them as CSV and/or SVG.\n"
    "\n"
#ifdef _WIN32
    "  PORT             serial port: a COM name (COM3) or a device path (\\\\.\\COM12)\n"
#else
    "  PORT             serial port: a path (/dev/ttyUSB0) or a name under /dev (ttyUSB0)\n"
#endif
    "  --sim            start the lxsim emulator on a temporary port and capture from it\n"
    "  --serial-number SN  open the sensor with serial number SN on whichever\n"
    "                   listed port it answers (every port is probed as --probe does)\n"
    "  --list           list the serial ports with what the system knows of them\n"
    "  --probe          ask every listed port (or PORT alone) at --baud for an LX5\n"
    "                   identity, then an LX9 serial number, and print what answers;\n"
    "                   this writes to each port; ports in use are skipped\n"
    "  --lxsim PATH     the emulator to start with --sim (default: lxsim next to lxcapture)\n"
    "  --model M        lx5 (default) or lx9\n"
    "  --baud N         line rate (default 921600, 8N1)\n"
    "  --exposure N     fixed exposure in device units, 1 to 65535 (default 100)\n"
    "  --auto PERCENT   search the exposure at which the highest sample ends\n"
    "                   between 95 % and 100 % of PERCENT % (1 to 100) of full\n"
    "                   scale, then capture at it\n"
    "  --count N        number of spectra, 1 to 100000 (default 1)\n"
    "  --average N      each spectrum is the mean of N scans, 1 to 10000 (default 1)\n"
    "  --boxcar W       smooth each spectrum with a boxcar of half-width W pixels,\n"
    "                   0 to 500 (default 0); near the ends the window shrinks\n"
    "  --mode M         counts (default), transmittance, absorbance or reflectance;\n"
    "                   all but counts need --reference\n"
    "  --dark FILE      subtract the dark spectrum saved in FILE\n"
    "  --reference FILE divide by the reference spectrum saved in FILE\n"
    "  --save-dark FILE take a dark spectrum (light blocked) and save it in FILE\n"
    "  --save-reference FILE\n"
    "                   take a reference spectrum (no sample) and save it in FILE\n"
    "  --shutter        lx5, with --save-dark: block the light with the sensor's\n"
    "                   shutter command (mode 0) and let it through again after\n"
    "                   (mode 1), where the shutter is wired; without it the tool\n"
    "                   asks you to block the light\n"
    "  --interval S     seconds from the start of one spectrum to the next (default 0)\n"
    "  --duration S     take spectra until S seconds have passed (at most --count,\n"
    "                   default 100000)\n"
    "  --series-csv FILE  write the spectra as they come: one row per spectrum with\n"
    "                   its UTC time and monotonic seconds, one column per pixel\n"
    "  --jsonl FILE     the same as JSON Lines: a line naming the device and the\n"
    "                   wavelengths, then one object per spectrum\n"
    "  --save-calibration FILE\n"
    "                   write the device's calibration coefficients (64-bit, with\n"
    "                   model, name, serial number and date) to FILE first\n"
    "  --write-calibration FILE\n"
    "                   lx5: write the coefficients in FILE to the device, only\n"
    "                   with --yes and only to the sensor whose serial number FILE\n"
    "                   names (--force: to any); the previous ones are saved next to\n"
    "                   FILE first\n"
    "  --yes            confirm --write-calibration\n"
    "  --force          with --write-calibration: write to a sensor FILE does not name\n"
    "  --csv FILE       write the spectra as CSV; - for standard output\n"
    "  --svg FILE       write a plot of counts against wavelength as SVG; - for\n"
    "                   standard output (not together with --csv -)\n"
    "                   Without --csv and --svg the CSV goes to standard output.\n"
    "  --reconnect      when the port goes away during the capture (an adapter\n"
    "                   pulled out), look for it again every 200 ms, reopen it,\n"
    "                   check that the same sensor (name and serial number) is\n"
    "                   back and go on where the capture stopped; the outputs\n"
    "                   record the gap\n"
    "  --reconnect-timeout S\n"
    "                   seconds --reconnect waits for the port, 1 to 86400\n"
    "                   (default 60)\n"
    "  --discard-partial  when interrupted, write nothing and remove the time\n"
    "                   series files (by default what was acquired is written,\n"
    "                   marked partial)\n"
    "  --quiet          no progress line on standard error\n"
    "  --verbose        show the requests sent and the driver's diagnostics on\n"
    "                   standard error\n"
    "  --help           this text\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  an output file cannot be written, a dark or reference file cannot be\n"
    "     read or does not fit the sensor, or the emulator cannot be started\n"
    "  2  bad arguments\n"
    "  3  the port does not exist or cannot be opened\n"
    "  4  the port is in use by another program\n"
    "  5  the device does not answer (wrong port, wrong --model or --baud, no power)\n"
    "  6  an acquisition or the exposure search failed, or the port failed during it\n"
    "     (with --reconnect: did not come back in time)\n"
    "  7  with --reconnect: another sensor came back on the port\n"
    "  130  interrupted (Ctrl-C, SIGTERM); the spectra taken so far are written,\n"
    "     marked partial, unless --discard-partial\n";

// Seconds: a decimal number from 0 to one day.
bool ParseSeconds(const std::string& text, double& out) {
    if (text.empty() || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0.0 || value > 86400.0) return false;
    out = value;
    return true;
}

ParsedOptions Fail(std::string message) {
    ParsedOptions result;
    result.error = std::move(message);
    return result;
}

}  // namespace

bool ParseNumber(const std::string& text, long min, long max, int& out) {
    if (text.empty() || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    out = static_cast<int>(value);
    return true;
}

const char* ModelName(Model model) { return model == Model::Lx9 ? "lx9" : "lx5"; }

namespace {

const ModeInfo kModes[] = {
    {Mode::Counts, "counts", "counts", "Counts", 0},
    {Mode::Transmittance, "transmittance", "transmittance_pct", "Transmittance (%)", 3},
    {Mode::Absorbance, "absorbance", "absorbance", "Absorbance", 4},
    {Mode::Reflectance, "reflectance", "reflectance_pct", "Reflectance (%)", 3},
};

}  // namespace

const ModeInfo& Describe(Mode mode) {
    for (const ModeInfo& m : kModes)
        if (m.mode == mode) return m;
    return kModes[0];
}

const ModeInfo* ModeNamed(const std::string& name) {
    for (const ModeInfo& m : kModes)
        if (name == m.name) return &m;
    return nullptr;
}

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

    bool exposureGiven = false;
    bool countGiven = false;
    bool lxsimGiven = false;
    bool timeoutGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // --name=value is the same as --name value.
        const std::size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            hasValue = true;
            return true;
        };
        auto flag = [&]() { return !hasValue; };

        if (name == "--sim") {
            if (!flag()) return Fail("--sim takes no value");
            o.sim = true;
        } else if (name == "--list" || name == "--probe") {
            if (!flag()) return Fail(name + " takes no value");
            (name == "--list" ? o.list : o.probe) = true;
        } else if (name == "--serial-number") {
            if (!takeValue() || value.empty() || value.rfind("--", 0) == 0)
                return Fail("--serial-number needs a serial number");
            o.serialNumber = value;
        } else if (name == "--yes" || name == "--force") {
            if (!flag()) return Fail(name + " takes no value");
            (name == "--yes" ? o.yes : o.force) = true;
        } else if (name == "--save-calibration" || name == "--write-calibration") {
            if (!takeValue() || value.empty() || value.rfind("--", 0) == 0) return Fail(name + " needs a file name");
            (name == "--save-calibration" ? o.saveCalibrationPath : o.writeCalibrationPath) = value;
        } else if (name == "--reconnect" || name == "--discard-partial") {
            if (!flag()) return Fail(name + " takes no value");
            (name == "--reconnect" ? o.reconnect : o.discardPartial) = true;
        } else if (name == "--reconnect-timeout") {
            if (!takeValue() || !ParseSeconds(value, o.reconnectTimeout) || o.reconnectTimeout < 1.0)
                return Fail("--reconnect-timeout needs seconds from 1 to 86400");
            timeoutGiven = true;
        } else if (name == "--shutter") {
            if (!flag()) return Fail("--shutter takes no value");
            o.shutter = true;
        } else if (name == "--quiet" || name == "-q") {
            if (!flag()) return Fail("--quiet takes no value");
            o.quiet = true;
        } else if (name == "--verbose" || name == "-v") {
            if (!flag()) return Fail("--verbose takes no value");
            o.verbose = true;
        } else if (name == "--model") {
            if (!takeValue()) return Fail("--model needs lx5 or lx9");
            if (value == "lx5" || value == "LX5")
                o.model = Model::Lx5;
            else if (value == "lx9" || value == "LX9")
                o.model = Model::Lx9;
            else
                return Fail("unknown model '" + value + "' (lx5 or lx9)");
        } else if (name == "--baud") {
            if (!takeValue() || !ParseNumber(value, 50, 4000000, o.baud))
                return Fail("--baud needs a line rate from 50 to 4000000");
        } else if (name == "--exposure") {
            if (!takeValue() || !ParseNumber(value, 1, kMaxExposure, o.exposure))
                return Fail("--exposure needs a whole number from 1 to 65535");
            exposureGiven = true;
        } else if (name == "--auto") {
            if (!takeValue() || !ParseNumber(value, 1, 100, o.autoPercent))
                return Fail("--auto needs a percentage from 1 to 100");
        } else if (name == "--count") {
            if (!takeValue() || !ParseNumber(value, 1, kMaxCount, o.count))
                return Fail("--count needs a whole number from 1 to 100000");
            countGiven = true;
        } else if (name == "--average") {
            if (!takeValue() || !ParseNumber(value, 1, kMaxAverage, o.average))
                return Fail("--average needs a number of scans from 1 to 10000");
        } else if (name == "--boxcar") {
            if (!takeValue() || !ParseNumber(value, 0, kMaxBoxcar, o.boxcar))
                return Fail("--boxcar needs a half-width from 0 to 500");
        } else if (name == "--mode") {
            if (!takeValue()) return Fail("--mode needs counts, transmittance, absorbance or reflectance");
            const ModeInfo* mode = ModeNamed(value);
            if (mode == nullptr)
                return Fail("unknown mode '" + value + "' (counts, transmittance, absorbance or reflectance)");
            o.mode = mode->mode;
        } else if (name == "--interval" || name == "--duration") {
            if (!takeValue() || !ParseSeconds(value, name == "--interval" ? o.interval : o.duration))
                return Fail(name + " needs seconds from 0 to 86400");
        } else if (name == "--series-csv" || name == "--jsonl") {
            if (!takeValue() || value.empty() || value.rfind("--", 0) == 0) return Fail(name + " needs a file name");
            (name == "--jsonl" ? o.jsonlPath : o.seriesCsvPath) = value;
        } else if (name == "--dark" || name == "--reference" || name == "--save-dark" || name == "--save-reference") {
            if (!takeValue() || value.empty() || value.rfind("--", 0) == 0) return Fail(name + " needs a file name");
            if (name == "--dark")
                o.darkPath = value;
            else if (name == "--reference")
                o.referencePath = value;
            else if (name == "--save-dark")
                o.saveDarkPath = value;
            else
                o.saveReferencePath = value;
        } else if (name == "--csv" || name == "--svg" || name == "--lxsim") {
            // "--csv --svg x" is a forgotten name, not a file called "--svg".
            if (!takeValue() || value.empty() || value.rfind("--", 0) == 0) return Fail(name + " needs a file name");
            if (name == "--csv")
                o.csvPath = value;
            else if (name == "--svg")
                o.svgPath = value;
            else {
                o.lxsimPath = value;
                lxsimGiven = true;
            }
        } else if (name.size() > 1 && name[0] == '-') {
            return Fail("unknown option " + args[i]);
        } else {
            if (!o.port.empty()) return Fail("more than one port given: " + o.port + " and " + name);
            o.port = name;
        }
    }

    if (o.list || o.probe) {
        if (o.list && o.probe) return Fail("give --list or --probe, not both");
        if (o.list && !o.port.empty()) return Fail("--list takes no port");
        if (o.sim || !o.serialNumber.empty()) return Fail("--list and --probe take no --sim or --serial-number");
        result.ok = true;
        return result;
    }
    if (!o.serialNumber.empty() && o.sim) return Fail("give --serial-number or --sim, not both");
    if (o.sim && !o.port.empty()) return Fail("give a port or --sim, not both");
    if (!o.sim && o.port.empty() && o.serialNumber.empty())
        return Fail("no port given (or --sim for the emulator, or --serial-number)");
    if (lxsimGiven && !o.sim) return Fail("--lxsim applies only with --sim");
    if (timeoutGiven && !o.reconnect) return Fail("--reconnect-timeout applies only with --reconnect");
    if (o.reconnect && o.sim) return Fail("--reconnect needs a port (the emulator of --sim does not go away)");
    if (exposureGiven && o.autoPercent > 0) return Fail("give --exposure or --auto, not both");
    if (o.quiet && o.verbose) return Fail("give --quiet or --verbose, not both");
    if (o.csvPath == "-" && o.svgPath == "-") return Fail("only one of --csv and --svg can go to standard output");
    const bool saving = !o.saveDarkPath.empty() || !o.saveReferencePath.empty();
    if (!o.saveDarkPath.empty() && !o.saveReferencePath.empty())
        return Fail("give --save-dark or --save-reference, not both (the dark needs the light blocked)");
    if (saving && o.mode != Mode::Counts) return Fail("--save-dark and --save-reference take counts, not --mode");
    if (saving && o.count > 1) return Fail("--save-dark and --save-reference take one spectrum, not --count");
    if (!o.saveDarkPath.empty() && !o.darkPath.empty()) return Fail("give --dark or --save-dark, not both");
    if (saving && !o.referencePath.empty()) return Fail("--reference does not apply when saving a spectrum");
    if (o.mode != Mode::Counts && o.referencePath.empty())
        return Fail(std::string("--mode ") + ModeName(o.mode) + " needs --reference");
    if (o.mode == Mode::Counts && !o.referencePath.empty())
        return Fail("--reference needs --mode (transmittance, absorbance or reflectance)");
    if (o.shutter && o.saveDarkPath.empty()) return Fail("--shutter applies only with --save-dark");
    if (o.shutter && o.model != Model::Lx5)
        return Fail("--shutter applies only to the lx5 (the lx9 has no shutter command)");
    const bool series = !o.seriesCsvPath.empty() || !o.jsonlPath.empty();
    if (!o.writeCalibrationPath.empty()) {
        if (o.model != Model::Lx5) return Fail("--write-calibration applies only to the lx5");
        if (!o.yes) return Fail("--write-calibration changes the device's calibration: add --yes to confirm");
        if (saving || series || !o.csvPath.empty() || !o.svgPath.empty())
            return Fail("--write-calibration writes the calibration and captures nothing");
    }
    if ((o.yes || o.force) && o.writeCalibrationPath.empty())
        return Fail("--yes and --force apply only to --write-calibration");
    const bool calibrationOnly = (!o.saveCalibrationPath.empty() || !o.writeCalibrationPath.empty()) &&
                                 o.csvPath.empty() && o.svgPath.empty() && !saving && !series;
    if (saving && (series || o.duration > 0 || o.interval > 0))
        return Fail("--save-dark and --save-reference take one spectrum, not a time series");
    if (o.duration > 0 && !countGiven) o.count = kMaxCount;
    if (o.csvPath.empty() && o.svgPath.empty() && !saving && !series && !calibrationOnly) o.csvPath = "-";
    result.ok = true;
    return result;
}

}  // namespace lxcapture
