/*
 * Turns lxcapture's command line into an Options value, or into a single error message.
 * ParseArguments reads the arguments once and looks each name up in the OPTIONS table; the row's
 * apply function parses the value and stores it, and any word that is not an option becomes the
 * port. Only after every argument is read does CombinationError check the rules between options
 * and the per-model bounds on exposure, average and boxcar, because --model may come after them;
 * it also builds the emulator configuration for --sim. ParseArguments then fills in what the line
 * left open, and UsageText gives the help text with HDF5 taken out when the build cannot write it.
 */
#include "lxcapture/options.h"

#include "files/hdf5_series.h"
#include "station/emulator_line.h"
#include "station/front_end.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <tuple>

namespace lxcapture {
namespace {

// The port line is chosen at compile time to suit the platform's port names. UsageText may still
// edit this text at run time: it drops the --hdf5 entry and the HDF5 format name when HDF5 is not
// available.
const char kUsage[] =
    "usage: lxcapture [PORT | --sim | --serial-number SN] [options]\n"
    "       lxcapture --list | --probe [PORT]\n"
    "Captures spectra from an LX5 or LX9 sensor and writes them as CSV, an SVG plot,\n"
    "JCAMP-DX, SPC or HDF5 (NeXus), and time series as CSV and JSON Lines.\n"
    "\n"
#ifdef _WIN32
    "  PORT             serial port: a COM name (COM3) or a device path (\\\\.\\COM12)\n"
#else
    "  PORT             serial port: a path (/dev/ttyUSB0) or a name under /dev (ttyUSB0)\n"
#endif
    "  --sim            capture from the emulator, run inside lxcapture (no port,\n"
    "                   no other program)\n"
    "  --sim-options WORDS\n"
    "                   with --sim: the emulator's options as lxsim takes them, in\n"
    "                   one argument: \"--fault-all 0.01 --seed 2\", \"--stamp\",\n"
    "                   \"--vanish-after 100 --return-after 2000\" (its model and\n"
    "                   rate are --model and --baud)\n"
    "  --serial-number SN  open the sensor with serial number SN on whichever\n"
    "                   listed port it answers (every port is probed as --probe does)\n"
    "  --list           list the serial ports with what the system knows of them\n"
    "  --probe          ask every listed port (or PORT alone) at --baud for an LX5\n"
    "                   identity, then an LX9 serial number (only the --model\n"
    "                   given), and print what answers; this writes to each port;\n"
    "                   ports in use are skipped, silent ones within 0.5 s a model\n"
    "  --model M        lx5 or lx9; without it the model is found by asking the\n"
    "                   port (the emulator of --sim: lx5)\n"
    "  --baud N         line rate (default 921600, 8N1); with --sim the emulator\n"
    "                   paces its replies at it\n"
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
    "                   asks you to block the light (on a terminal; elsewhere give\n"
    "                   --light-blocked)\n"
    "  --light-blocked  with --save-dark: the light is already blocked; for runs\n"
    "                   where no one can be asked (no terminal)\n"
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
    "  --lamp-calibrate LAMP\n"
    "                   take a spectrum of a line lamp, find its lines, match them\n"
    "                   to LAMP's list (hg, ar, ne, several joined with commas, or\n"
    "                   a FILE of lines: nm and an optional intensity) and fit the\n"
    "                   calibration; prints each line's residual and the RMS\n"
    "  --fitted-calibration FILE\n"
    "                   with --lamp-calibrate: write the fitted calibration to FILE\n"
    "                   (a calibration file of this sensor, for --write-calibration)\n"
    "  --lamp-max-residual NM, --lamp-max-rms NM\n"
    "                   refuse the fit when a line is further off than NM (default\n"
    "                   0.25) or the RMS is over NM (default 0.1)\n"
    "  --lamp-search NM how far the sensor's calibration may be off (default 10)\n"
    "  --yes            confirm --write-calibration\n"
    "  --force          with --write-calibration: write to a sensor FILE does not name\n"
    "  --jcamp FILE     write the spectrum as JCAMP-DX 5.01 (one spectrum)\n"
    "  --spc FILE       write the spectrum as SPC (one spectrum)\n"
    "  --hdf5 FILE      write the spectra as they come to an HDF5 file (NeXus\n"
    "                   layout), readable however the capture ends\n"
    "  --nonlinearity FILE\n"
    "                   correct the counts, less the dark, for the sensor's\n"
    "                   nonlinearity with the coefficients in FILE\n"
    "  --response FILE  divide by the sensor's response in FILE: spectra in\n"
    "                   relative irradiance (with counts, not --mode)\n"
    "  --save-response FILE\n"
    "                   take a spectrum of a lamp and save the sensor's response\n"
    "                   to FILE, against --lamp-temperature K (a black body) or\n"
    "                   --lamp FILE (its certified values, lines of nm,value)\n"
    "  --lamp-temperature K, --lamp FILE\n"
    "                   the lamp of --save-response\n"
    "  --axis A         wavelength (nm, default), wavenumber (cm-1) or raman_shift\n"
    "                   (cm-1, with --laser)\n"
    "  --laser NM       the laser line of the Raman shift, in nm\n"
    "  --grid START:STOP:STEP\n"
    "                   resample onto this grid of the axis (linear, no\n"
    "                   extrapolation: points outside the sensor are empty)\n"
    "  --band START:STOP[:mean]\n"
    "                   the integral (or mean) of a band of the axis, a column of\n"
    "                   the time series per band; may be repeated\n"
    "  --csv FILE       write the spectra as CSV; - for standard output\n"
    "  --svg FILE       write a plot of counts against wavelength as SVG; - for\n"
    "                   standard output (not together with --csv -)\n"
    "                   Without --csv and --svg the CSV goes to standard output.\n"
    "  --reconnect      when the port goes away during the capture (an adapter\n"
    "                   pulled out), look for it again every 200 ms, reopen it,\n"
    "                   check that the same sensor is\n"
    "                   back (name, serial number and pixel count) and go on\n"
    "                   where the capture stopped; the outputs\n"
    "                   record the gap\n"
    "  --reconnect-timeout S\n"
    "                   seconds --reconnect waits for the port, 1 to 86400\n"
    "                   (default 60)\n"
    "  --wait-for-sensor S\n"
    "                   when the sensor is not there yet (the port missing, no\n"
    "                   power), try again every 200 ms for up to S seconds,\n"
    "                   1 to 86400, before giving up\n"
    "  --retries N      a failed spectrum (or start-up query) is asked for again\n"
    "                   as a whole up to N times, 0 to 100 (default 3); each\n"
    "                   failure is reported with its reason\n"
    "  --stop-on-failure  a spectrum that fails after its retries ends a time\n"
    "                   series (by default the series files record a gap and the\n"
    "                   series goes on)\n"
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
    "     read or does not fit the sensor\n"
    "  2  bad arguments\n"
    "  3  the port does not exist or cannot be opened\n"
    "  4  the port is in use by another program\n"
    "  5  the device does not answer as a sensor (wrong port, --model or --baud,\n"
    "     no power)\n"
    "  6  an acquisition or the exposure search failed, or the port failed during it\n"
    "     (with --reconnect: did not come back in time)\n"
    "  7  with --reconnect: another sensor came back on the port\n"
    "  8  the time series is incomplete: spectra were given up (each a gap in\n"
    "     the files)\n"
    "  9  --lamp-calibrate: the fit is refused (too few lines, a residual or the\n"
    "     RMS over its bound)\n"
    "  130  interrupted (Ctrl-C, SIGTERM); the spectra taken so far are written,\n"
    "     marked partial, unless --discard-partial\n";

// Seconds: a decimal number from 0 to one day.
bool ParseSeconds(const std::string& text, double& out) {
    // An empty text must be refused here, because strtod would return 0 and leave end at the
    // terminating zero, so "" would pass as 0 seconds. strtod itself skips leading whitespace and
    // accepts a sign, which is why a leading '+' or space is refused first.
    if (text.empty() || text[0] == '+' || text[0] == ' ') return false;
    // strtod sets errno to ERANGE on overflow but never clears it, so a value left over from an
    // earlier call would make good input look refused.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // *end != '\0' refuses trailing text such as "2s", and isfinite refuses the "inf" and "nan"
    // that strtod accepts. For example, "0.25" is kept, while "1e5" parses to 100000, which is
    // over 86400, and is refused.
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0.0 || value > 86400.0) return false;
    // out is written only on success, so a refused value leaves the caller's default in place.
    out = value;
    return true;
}

// A decimal number above 0 and at most `max`.
bool ParsePositive(const std::string& text, double max, double& out) {
    // Same guards as ParseSeconds: an empty text would otherwise read as 0, and a leading '+' or
    // space is refused before strtod can skip it.
    if (text.empty() || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // !(value > 0.0) refuses 0 and negative values. For example, with max 200 ("--lamp-search"),
    // "200" is kept and "200.5" is refused.
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || !(value > 0.0) || value > max) return false;
    out = value;
    return true;
}

// Builds a result that carries only the message; every other field is as a default-constructed
// ParsedOptions holds it. ParseArguments returns this at the first problem, so later arguments are
// never read.
ParsedOptions Fail(std::string message) {
    ParsedOptions result;
    result.error = std::move(message);
    return result;
}

// A whole number for a setting the layer bounds per model. Its range is
// checked once the model is known (CombinationError), with the layer's text.
bool SettingValue(const std::string& name, const std::string& text, lxstation::Setting setting, Model model, int& out,
                  std::string& error) {
    // Any int is accepted at this point; CombinationError later checks it against the model's
    // range through RefusalText.
    if (ParseNumber(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), out)) return true;
    // The range quoted on failure is the one for the model o.model holds when this option is read.
    // That is the model given earlier on the line, or else the default in Options.
    const lxstation::Range& range = lxstation::RangeOf(model, setting);
    error = name + " needs a whole number from " + std::to_string(range.min) + " to " + std::to_string(range.max);
    return false;
}

// Stores value as the path for option name. A lone "-" passes this check, and --csv and --svg take
// it as standard output.
bool FileName(const std::string& name, const std::string& value, std::string& out, std::string& error) {
    // "--csv --svg x" is a forgotten name, not a file called "--svg".
    if (value.empty() || value.rfind("--", 0) == 0) {
        error = name + " needs a file name";
        return false;
    }
    out = value;
    return true;
}

// One row per option: its names, whether it takes a value, and what it
// does with it (`value` is empty for a flag). False with `error` set when
// the value is refused. Settings bounded per model are checked once the
// whole line is read (the model may come after them).
struct OptionRow {
    // The long name. Matching is exact, so an abbreviation such as "--exp" is refused as unknown.
    // This name, never the short one, is what ParseArguments records in its set of options given.
    const char* name;
    // A one-dash alias, or nullptr when there is none; in this table only --quiet (-q) and
    // --verbose (-v) have one.
    const char* shortName;
    // When true, the value comes from "--name=value" or from the next argument. When false, a
    // "=value" form is refused.
    bool takesValue;
    // Writes into Options and returns true, or sets error and returns false. The flag rows return
    // the result of assigning true, so they never fail.
    bool (*apply)(Options& o, const std::string& value, std::string& error);
};

// Looked up by RowNamed with a linear scan that returns the first match, so each name and short
// name must appear only once. The order of rows does not affect parsing.
const OptionRow OPTIONS[] = {
    {"--sim", nullptr, false, [](Options& o, const std::string&, std::string&) { return o.sim = true; }},
    {"--list", nullptr, false, [](Options& o, const std::string&, std::string&) { return o.list = true; }},
    {"--probe", nullptr, false, [](Options& o, const std::string&, std::string&) { return o.probe = true; }},
    {"--yes", nullptr, false, [](Options& o, const std::string&, std::string&) { return o.yes = true; }},
    {"--force", nullptr, false, [](Options& o, const std::string&, std::string&) { return o.force = true; }},
    {"--shutter", nullptr, false, [](Options& o, const std::string&, std::string&) { return o.shutter = true; }},
    {"--light-blocked", nullptr, false,
     [](Options& o, const std::string&, std::string&) { return o.lightBlocked = true; }},
    {"--reconnect", nullptr, false, [](Options& o, const std::string&, std::string&) { return o.reconnect = true; }},
    {"--discard-partial", nullptr, false,
     [](Options& o, const std::string&, std::string&) { return o.discardPartial = true; }},
    {"--stop-on-failure", nullptr, false,
     [](Options& o, const std::string&, std::string&) { return o.stopOnFailure = true; }},
    {"--quiet", "-q", false, [](Options& o, const std::string&, std::string&) { return o.quiet = true; }},
    {"--verbose", "-v", false, [](Options& o, const std::string&, std::string&) { return o.verbose = true; }},
    {"--serial-number", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // The same guard FileName uses: "--serial-number --sim" is taken as a forgotten value,
         // not as a serial number called "--sim".
         if (v.empty() || v.rfind("--", 0) == 0) {
             error = "--serial-number needs a serial number";
             return false;
         }
         o.serialNumber = v;
         return true;
     }},
    {"--save-calibration", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) {
         return FileName("--save-calibration", v, o.saveCalibrationPath, e);
     }},
    {"--write-calibration", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) {
         return FileName("--write-calibration", v, o.writeCalibrationPath, e);
     }},
    {"--lamp-calibrate", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // The lamp text is kept as given. This table does not check the lamp names or the file;
         // it only catches a missing value.
         if (v.empty() || v.rfind("--", 0) == 0) {
             error = "--lamp-calibrate needs a lamp: hg, ar, ne, several joined with commas, or a file of lines";
             return false;
         }
         o.lampCalibrate = v;
         return true;
     }},
    {"--fitted-calibration", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) {
         return FileName("--fitted-calibration", v, o.fittedCalibrationPath, e);
     }},
    {"--lamp-max-residual", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // ParsePositive caps this bound at 100 nm, and 0 is refused.
         if (ParsePositive(v, 100.0, o.lampLimits.maxResidualNm)) return true;
         error = "--lamp-max-residual needs nm above 0 (0.25)";
         return false;
     }},
    {"--lamp-max-rms", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         if (ParsePositive(v, 100.0, o.lampLimits.maxRmsNm)) return true;
         error = "--lamp-max-rms needs nm above 0 (0.1)";
         return false;
     }},
    {"--lamp-search", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         if (ParsePositive(v, 200.0, o.lampLimits.searchNm)) return true;
         error = "--lamp-search needs nm above 0, at most 200 (10)";
         return false;
     }},
    {"--reconnect-timeout", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // ParseSeconds allows 0, so the extra test lifts the lower bound to 1. For example, "0.5"
         // parses but is refused here.
         if (ParseSeconds(v, o.reconnectTimeout) && o.reconnectTimeout >= 1.0) return true;
         error = "--reconnect-timeout needs seconds from 1 to 86400";
         return false;
     }},
    {"--wait-for-sensor", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         if (ParseSeconds(v, o.waitForSensor) && o.waitForSensor >= 1.0) return true;
         error = "--wait-for-sensor needs seconds from 1 to 86400";
         return false;
     }},
    {"--model", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // modelGiven tells CombinationError that the model was asked for. Its lx5-only checks
         // (--shutter, --write-calibration) apply only then; without it, the model is left to be
         // found from the port.
         if (lxstation::ModelNamed(v, o.model)) return o.modelGiven = true;
         error = v.empty() ? "--model needs lx5 or lx9" : "unknown model '" + v + "' (lx5 or lx9)";
         return false;
     }},
    {"--baud", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // The line rate is bounded here, independent of the model.
         if (ParseNumber(v, 50, 4000000, o.baud)) return true;
         error = "--baud needs a line rate from 50 to 4000000";
         return false;
     }},
    {"--exposure", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // Only whether it is a whole number is checked now; the range depends on the model, which
         // may come later on the line.
         return SettingValue("--exposure", v, lxstation::Setting::Exposure, o.model, o.exposure, error);
     }},
    {"--auto", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // Any accepted percentage is at least 1. CombinationError treats an autoPercent above 0
         // as --auto having been given.
         if (ParseNumber(v, 1, 100, o.autoPercent)) return true;
         error = "--auto needs a percentage from 1 to 100";
         return false;
     }},
    {"--count", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // The same kMaxCount is the count ParseArguments puts in when --duration is given without
         // --count.
         if (ParseNumber(v, 1, kMaxCount, o.count)) return true;
         error = "--count needs a whole number from 1 to " + std::to_string(kMaxCount);
         return false;
     }},
    {"--retries", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // 0 is allowed: a failed spectrum is then not asked for again.
         if (ParseNumber(v, 0, lxstation::MAX_RETRIES, o.retries)) return true;
         error = "--retries needs a whole number from 0 to " + std::to_string(lxstation::MAX_RETRIES);
         return false;
     }},
    {"--average", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // Bounded per model like --exposure, once the whole line is read.
         return SettingValue("--average", v, lxstation::Setting::Average, o.model, o.average, error);
     }},
    {"--boxcar", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         return SettingValue("--boxcar", v, lxstation::Setting::Boxcar, o.model, o.boxcar, error);
     }},
    {"--mode", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // ModeNamed returns nullptr for an unknown name; the empty case gets its own message so a
         // missing value reads as missing.
         const ModeInfo* mode = ModeNamed(v);
         if (mode == nullptr) {
             error = v.empty() ? "--mode needs counts, transmittance, absorbance or reflectance"
                               : "unknown mode '" + v + "' (counts, transmittance, absorbance or reflectance)";
             return false;
         }
         o.mode = mode->mode;
         return true;
     }},
    {"--interval", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // 0 is allowed, for spectra taken back to back.
         if (ParseSeconds(v, o.interval)) return true;
         error = "--interval needs seconds from 0 to 86400";
         return false;
     }},
    {"--duration", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // CombinationError and ParseArguments use duration > 0 as the sign of a timed series, so
         // 0 means no duration.
         if (ParseSeconds(v, o.duration)) return true;
         error = "--duration needs seconds from 0 to 86400";
         return false;
     }},
    {"--series-csv", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--series-csv", v, o.seriesCsvPath, e); }},
    {"--jsonl", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--jsonl", v, o.jsonlPath, e); }},
    {"--dark", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--dark", v, o.darkPath, e); }},
    {"--reference", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--reference", v, o.referencePath, e); }},
    {"--save-dark", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--save-dark", v, o.saveDarkPath, e); }},
    {"--save-reference", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) {
         return FileName("--save-reference", v, o.saveReferencePath, e);
     }},
    {"--jcamp", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--jcamp", v, o.jcampPath, e); }},
    {"--spc", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--spc", v, o.spcPath, e); }},
    {"--hdf5", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--hdf5", v, o.hdf5Path, e); }},
    {"--nonlinearity", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) {
         return FileName("--nonlinearity", v, o.nonlinearityPath, e);
     }},
    {"--response", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--response", v, o.responsePath, e); }},
    {"--save-response", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) {
         return FileName("--save-response", v, o.saveResponsePath, e);
     }},
    {"--lamp", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--lamp", v, o.lampPath, e); }},
    {"--lamp-temperature", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // The upper bound is 1e6 K. Because the value must be above 0, CombinationError can use 0
         // to mean no --lamp-temperature.
         if (ParsePositive(v, 1e6, o.lampTemperature)) return true;
         error = "--lamp-temperature needs kelvin above 0 (2856, 3000)";
         return false;
     }},
    {"--laser", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // Stored in the output settings, which CheckOutputAxis checks together with --axis.
         if (ParsePositive(v, 1e5, o.output.laserNm)) return true;
         error = "--laser needs the laser's wavelength in nm (785)";
         return false;
     }},
    {"--axis", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // AxisNamed decides the names; a refusal is reported with the three names the usage
         // lists.
         if (lxstation::AxisNamed(v, o.output.axis)) return true;
         error = v.empty() ? "--axis needs wavelength, wavenumber or raman_shift"
                           : "unknown axis '" + v + "' (wavelength, wavenumber or raman_shift)";
         return false;
     }},
    {"--grid", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) { return lxstation::ParseGrid(v, o.output, error); }},
    {"--band", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // Each --band adds one band, so repeating the option gives several columns; the given set
         // still records its name only once.
         lxstation::BandRequest band;
         if (!lxstation::ParseBand(v, band, error)) return false;
         o.output.bands.push_back(band);
         return true;
     }},
    {"--csv", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--csv", v, o.csvPath, e); }},
    {"--svg", nullptr, true,
     [](Options& o, const std::string& v, std::string& e) { return FileName("--svg", v, o.svgPath, e); }},
    {"--sim-options", nullptr, true,
     [](Options& o, const std::string& v, std::string& error) {
         // Unlike file names, a value starting with "--" is kept here, because the emulator's own
         // options start with it. For example, "--sim-options --seed 2" stores "--seed 2" only
         // when quoted as one argument.
         if (v.empty()) {
             error = "--sim-options needs the emulator's options in one argument (\"--fault-all 0.01\")";
             return false;
         }
         o.simOptions = v;
         return true;
     }},
};

// Returns the row whose long or short name equals name exactly, or nullptr, which ParseArguments
// reads as a port or an unknown option.
const OptionRow* RowNamed(const std::string& name) {
    for (const OptionRow& row : OPTIONS)
        if (name == row.name || (row.shortName != nullptr && name == row.shortName)) return &row;
    return nullptr;
}

// The rules between options, once every one is read; empty when they hold.
std::string CombinationError(Options& o, const std::set<std::string>& given) {
    // given holds the long names of options whose apply succeeded, so "-q" counts as "--quiet".
    const auto has = [&](const char* name) { return given.count(name) != 0; };
    // --list and --probe need no source, so the rules that follow are not checked for them at all;
    // only their own conflicts are refused.
    if (o.list || o.probe) {
        if (o.list && o.probe) return "give --list or --probe, not both";
        if (o.list && !o.port.empty()) return "--list takes no port";
        if (o.sim || !o.serialNumber.empty()) return "--list and --probe take no --sim or --serial-number";
        return {};
    }
    // The source of spectra must be exactly one of a port, --sim or --serial-number. For example,
    // "lxcapture --sim COM3" is refused.
    if (!o.serialNumber.empty() && o.sim) return "give --serial-number or --sim, not both";
    if (o.sim && !o.port.empty()) return "give a port or --sim, not both";
    if (!o.sim && o.port.empty() && o.serialNumber.empty())
        return "no port given (or --sim for the emulator, or --serial-number)";
    if (has("--sim-options") && !o.sim) return "--sim-options applies only with --sim";
    if (has("--reconnect-timeout") && !o.reconnect) return "--reconnect-timeout applies only with --reconnect";
    if (has("--wait-for-sensor") && o.sim) return "--wait-for-sensor waits for a port or --serial-number, not --sim";
    std::string refused;
    // This runs here rather than in the --sim row so that --model, --baud and --sim-options given
    // after --sim are seen. It writes o.emulator, which is why o is not const.
    if (o.sim && !lxstation::EmulatorConfigFor(o.model, o.baud, o.simOptions, o.emulator, refused))
        return "--sim-options: " + refused;
    // An explicit --exposure conflicts with --auto, but the default exposure does not, hence has()
    // rather than the value.
    if (has("--exposure") && o.autoPercent > 0) return "give --exposure or --auto, not both";
    if (o.quiet && o.verbose) return "give --quiet or --verbose, not both";
    if (o.csvPath == "-" && o.svgPath == "-") return "only one of --csv and --svg can go to standard output";
    // Used by several rules below; this notion of saving covers only a dark or a reference.
    const bool saving = !o.saveDarkPath.empty() || !o.saveReferencePath.empty();
    if (!o.saveDarkPath.empty() && !o.saveReferencePath.empty())
        return "give --save-dark or --save-reference, not both (the dark needs the light blocked)";
    if (saving && o.mode != Mode::Counts) return "--save-dark and --save-reference take counts, not --mode";
    if (saving && o.count > 1) return "--save-dark and --save-reference take one spectrum, not --count";
    if (!o.saveDarkPath.empty() && !o.darkPath.empty()) return "give --dark or --save-dark, not both";
    if (saving && !o.referencePath.empty()) return "--reference does not apply when saving a spectrum";
    // Mode and reference go together both ways: any mode but counts needs --reference, and
    // --reference needs such a mode.
    if (o.mode != Mode::Counts && o.referencePath.empty())
        return std::string("--mode ") + ModeName(o.mode) + " needs --reference";
    if (o.mode == Mode::Counts && !o.referencePath.empty())
        return "--reference needs --mode (transmittance, absorbance or reflectance)";
    if (o.shutter && o.saveDarkPath.empty()) return "--shutter applies only with --save-dark";
    if (o.lightBlocked && o.saveDarkPath.empty()) return "--light-blocked applies only with --save-dark";
    if (o.lightBlocked && o.shutter) return "give --shutter or --light-blocked, not both";
    // When no --model is given this passes, and the model is found later from the port.
    if (o.shutter && o.modelGiven && o.model != Model::Lx5)
        return "--shutter applies only to the lx5 (the lx9 has no shutter command)";
    const bool series = !o.seriesCsvPath.empty() || !o.jsonlPath.empty() || !o.hdf5Path.empty();
    // Writing a calibration is its own run: it needs --yes, and it refuses any capture output.
    if (!o.writeCalibrationPath.empty()) {
        if (o.modelGiven && o.model != Model::Lx5) return "--write-calibration applies only to the lx5";
        if (!o.yes) return "--write-calibration changes the device's calibration: add --yes to confirm";
        if (saving || series || !o.csvPath.empty() || !o.svgPath.empty())
            return "--write-calibration writes the calibration and captures nothing";
    }
    const bool lamp = !o.lampCalibrate.empty();
    // The lamp options are refused without --lamp-calibrate only when typed; their defaults alone
    // pass.
    if (!lamp &&
        (has("--fitted-calibration") || has("--lamp-max-residual") || has("--lamp-max-rms") || has("--lamp-search")))
        return "--fitted-calibration, --lamp-max-residual, --lamp-max-rms and --lamp-search apply only to "
               "--lamp-calibrate";
    if (lamp && !o.writeCalibrationPath.empty())
        return "--lamp-calibrate writes the fitted calibration to a file: check it, then write it with "
               "--write-calibration";
    // A lamp fit uses one spectrum in counts, so every series, output file, mode and correction
    // that would change it is refused.
    if (lamp && (saving || series || !o.csvPath.empty() || !o.svgPath.empty() || o.count > 1 || o.duration > 0 ||
                 o.mode != Mode::Counts || !o.saveResponsePath.empty() || !o.jcampPath.empty() || !o.spcPath.empty() ||
                 !o.referencePath.empty()))
        return "--lamp-calibrate takes one spectrum of the lamp in counts and writes only the fitted calibration";
    // Both flags exist only to guard --write-calibration.
    if ((o.yes || o.force) && o.writeCalibrationPath.empty())
        return "--yes and --force apply only to --write-calibration";
    // Any series file, duration or interval contradicts the single saved spectrum.
    if (saving && (series || o.duration > 0 || o.interval > 0))
        return "--save-dark and --save-reference take one spectrum, not a time series";
    if (has("--stop-on-failure") && !series)
        return "--stop-on-failure applies only to a time series (--series-csv, --jsonl, --hdf5)";
    // The files of one spectrum, the corrections, the axis.
    const bool oneSpectrumFile = !o.jcampPath.empty() || !o.spcPath.empty();
    if (oneSpectrumFile && (o.count > 1 || o.duration > 0))
        return "--jcamp and --spc hold one spectrum: a series goes to --hdf5";
    if ((oneSpectrumFile || !o.hdf5Path.empty()) && saving)
        return "--save-dark and --save-reference write an lxcapture CSV, not --jcamp, --spc or --hdf5";
    const bool savingResponse = !o.saveResponsePath.empty();
    // Both sides true means --save-response without a lamp; both false means a lamp given without
    // --save-response. Equal sides are the only error cases.
    if (savingResponse == (o.lampTemperature == 0 && o.lampPath.empty()))
        return savingResponse ? "--save-response needs --lamp-temperature K or --lamp FILE"
                              : "--lamp-temperature and --lamp apply only to --save-response";
    // A black body and a certified lamp file are two ways to give the same lamp.
    if (o.lampTemperature > 0 && !o.lampPath.empty()) return "give --lamp-temperature or --lamp, not both";
    if (savingResponse && (saving || o.count > 1 || series || o.mode != Mode::Counts || !o.responsePath.empty()))
        return "--save-response takes one spectrum of the lamp in counts (no --mode, --response, series or "
               "other saved spectrum)";
    // Relative irradiance replaces the ratio of --mode, so the two exclude each other.
    if (!o.responsePath.empty() && o.mode != Mode::Counts)
        return "--response gives relative irradiance, a spectrum in counts: not with --mode";
    // A reference with the dark taken off would have it taken off again
    // wherever it is used with that dark.
    if (saving &&
        (!o.darkPath.empty() || !o.referencePath.empty() || !o.nonlinearityPath.empty() || !o.responsePath.empty()))
        return "a dark or a reference is saved as measured: not with --dark, --reference, --nonlinearity or "
               "--response";
    // The axis options are recognised by name, since their stored defaults alone cannot show
    // whether they were typed.
    const bool axisChosen = has("--axis") || has("--grid") || has("--band") || has("--laser");
    if (axisChosen && (saving || savingResponse))
        return "--axis, --grid and --band do not apply when saving a dark, a reference or a response";
    // Checks the axis, laser, grid and bands together, for example raman_shift without --laser,
    // and returns its own message.
    const std::string axisError = lxstation::CheckOutputAxis(o.output);
    if (!axisError.empty()) return axisError;
    // Band columns exist only in --series-csv and --jsonl; --hdf5 alone is not enough.
    if (!o.output.bands.empty() && o.seriesCsvPath.empty() && o.jsonlPath.empty())
        return "--band adds a column per band to a time series (--series-csv, --jsonl)";
    // The settings the layer bounds per model, against the model asked for.
    for (const auto& [name, setting, value] :
         {std::tuple<const char*, lxstation::Setting, int>{"--exposure", lxstation::Setting::Exposure, o.exposure},
          {"--average", lxstation::Setting::Average, o.average},
          {"--boxcar", lxstation::Setting::Boxcar, o.boxcar}})
        if (has(name)) {
            const std::string refused = lxstation::RefusalText(o.model, setting, value);
            if (!refused.empty()) return refused;
        }
    return {};
}

}  // namespace

// Same guards as ParseSeconds: empty text would read as 0, and a '+' or leading space is refused
// before strtol can skip it.
bool ParseNumber(const std::string& text, long min, long max, int& out) {
    if (text.empty() || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    // Base 10, so "0x10" stops at 'x' and is refused by the end check, and "010" reads as 10.
    const long value = std::strtol(text.c_str(), &end, 10);
    // The bounds are compared as long, before any narrowing. For example, "-1" with min 0 is
    // refused, as is "4000001" for --baud.
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    // The value lies within min and max, so the cast keeps it whenever those lie within int, as
    // they do for SettingValue's bounds.
    out = static_cast<int>(value);
    return true;
}

const char* UsageText() {
    // A build that writes no HDF5 does not offer it.
    static const std::string text = [] {
        std::string usage = kUsage;
        const std::size_t at = usage.find("  --hdf5 FILE");
        // With HDF5 available, or if the entry is not found, the text is returned unchanged.
        if (lxfiles::Hdf5Available() || at == std::string::npos) return usage;
        // Erases from the "  --hdf5 FILE" line through the newline before the next "  --" option.
        // That removes both lines of the entry and leaves "  --nonlinearity FILE" where it began.
        usage.erase(at, usage.find("\n  --", at) + 1 - at);
        const std::string formats = "SPC or HDF5 (NeXus),";
        const std::size_t named = usage.find(formats);
        // Also takes HDF5 out of the intro's list of formats, so the intro does not offer what the
        // build cannot write.
        if (named != std::string::npos) usage.replace(named, formats.size(), "or SPC,");
        return usage;
    }();
    return text.c_str();
}

ParsedOptions ParseArguments(const std::vector<std::string>& args) {
    ParsedOptions result;
    // Help is answered before parsing, so "--help" with otherwise bad arguments still succeeds.
    if (lxstation::AnswerHelp(args, result)) return result;
    Options& o = result.options;

    std::set<std::string> given;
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
        const OptionRow* row = RowNamed(name);
        if (row == nullptr) {
            // A word that starts with '-' and is longer than one character is an unknown option.
            // Anything else, a lone "-" included, is taken as the port, and only one port is
            // allowed.
            if (name.size() > 1 && name[0] == '-') return Fail("unknown option " + args[i]);
            if (!o.port.empty()) return Fail("more than one port given: " + o.port + " and " + name);
            o.port = name;
            continue;
        }
        if (!row->takesValue && hasValue) return Fail(std::string(row->name) + " takes no value");
        if (row->takesValue && !hasValue) {
            // The value is missing at the end of the line. apply is called with "" only to get the
            // row's own message, which relies on the row refusing an empty value.
            if (i + 1 >= args.size()) {
                std::string error;
                row->apply(o, "", error);
                return Fail(error);
            }
            // The next argument is taken whatever it is; a value like "--svg" is then refused by
            // the row's check, as FileName does.
            value = args[++i];
        }
        std::string error;
        if (!row->apply(o, value, error)) return Fail(error);
        // Recorded only after apply succeeds, under the long name; CombinationError uses this set
        // to tell typed options from defaults.
        given.insert(row->name);
    }
    const std::string error = CombinationError(o, given);
    if (!error.empty()) return Fail(error);
    // --list and --probe skip the defaults below, which concern a capture.
    if (o.list || o.probe) {
        result.ok = true;
        return result;
    }
    // A duration without --count is bounded by time alone: count is raised to kMaxCount so the
    // duration ends the run.
    if (o.duration > 0 && !given.count("--count")) o.count = kMaxCount;
    // Broader than CombinationError's saving: any output of one spectrum (response, JCAMP-DX, SPC)
    // counts here.
    const bool saving = !o.saveDarkPath.empty() || !o.saveReferencePath.empty() || !o.saveResponsePath.empty() ||
                        !o.jcampPath.empty() || !o.spcPath.empty();
    const bool series = !o.seriesCsvPath.empty() || !o.jsonlPath.empty() || !o.hdf5Path.empty();
    // True when the run only saves, writes or fits a calibration and asks for no spectrum output.
    // For example, "COM3 --save-calibration c.txt" is one such run.
    const bool calibrationOnly =
        (!o.saveCalibrationPath.empty() || !o.writeCalibrationPath.empty() || !o.lampCalibrate.empty()) &&
        o.csvPath.empty() && o.svgPath.empty() && !saving && !series;
    // When nothing else would be written, the spectra go as CSV to standard output. For example,
    // "lxcapture COM3" ends with csvPath "-".
    if (o.csvPath.empty() && o.svgPath.empty() && !saving && !series && !calibrationOnly) o.csvPath = "-";
    result.ok = true;
    return result;
}

}  // namespace lxcapture
