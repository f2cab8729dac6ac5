// Command line of lxcapture: what to capture, from where, and where to put it.
#pragma once

#include <string>
#include <vector>

#include "emulator/config.h"
#include "station/failure.h"
#include "station/lamp_calibration.h"
#include "station/model.h"
#include "station/output_axis.h"

namespace lxcapture {

// The layer's names, as lxcapture's options use them.
using lxstation::Describe;
using lxstation::Mode;
using lxstation::ModeInfo;
using lxstation::Model;
using lxstation::ModelName;
using lxstation::ModeName;
using lxstation::ModeNamed;

// Exit statuses, one per kind of failure a user can act on.
enum ExitCode : int {
    kExitOk = 0,
    kExitOther = 1,          // an output file cannot be written, an input file not read
    kExitUsage = 2,          // bad arguments
    kExitNoPort = 3,         // the port does not exist or cannot be opened
    kExitPortBusy = 4,       // another program holds the port
    kExitNoAnswer = 5,       // the device does not answer its queries
    kExitAcquisition = 6,    // a spectrum or the exposure search failed, or the port during them
    kExitOtherSensor = 7,    // --reconnect: another sensor came back on the port
    kExitIncomplete = 8,     // the series ended, but spectra were given up (gaps in the files)
    kExitRefusedFit = 9,     // --lamp-calibrate: the fit is refused (too few lines, a residual over its bound)
    kExitInterrupted = 130,  // SIGINT, SIGTERM or SIGHUP
};

struct Options {
    std::string port;                // empty with --sim
    bool sim = false;                // the emulator in this process, as `emulator` describes it
    std::string simOptions;          // the emulator's option words, as given
    lxsim::EmulatorConfig emulator;  // with --sim: the model, --baud and simOptions
    Model model = Model::Lx5;        // the model asked for (modelGiven), or the emulator's with --sim
    bool modelGiven = false;         // otherwise the model is found by probing
    int baud = 921600;
    int exposure = lxstation::LimitsOf(Model::Lx5).exposure.initial;  // fixed exposure, unless autoPercent > 0
    int autoPercent = 0;  // > 0: search the exposure for this % of full scale
    int count = 1;
    int average = 1;  // scans averaged into each spectrum written
    int boxcar = 0;   // boxcar half-width applied to each spectrum
    Mode mode = Mode::Counts;
    std::string darkPath;              // a dark spectrum to subtract (an lxcapture CSV)
    std::string referencePath;         // the reference to divide by (an lxcapture CSV)
    std::string saveDarkPath;          // take a dark spectrum and write it here
    std::string saveReferencePath;     // take a reference spectrum and write it here
    bool shutter = false;              // lx5: block the light for the dark with the shutter command
    bool lightBlocked = false;         // with --save-dark: the light is blocked already (no one to ask)
    double interval = 0.0;             // seconds from the start of one spectrum to the next (0: at once)
    double duration = 0.0;             // > 0: take spectra until this many seconds have passed
    std::string seriesCsvPath;         // the time series as a wide CSV, a row per spectrum, as they come
    std::string jsonlPath;             // the time series as JSON Lines, as they come
    std::string saveCalibrationPath;   // the device's coefficients to this file, before anything else
    std::string writeCalibrationPath;  // coefficients from this file to the device (lx5, with --yes)
    bool yes = false;                  // the user confirms the calibration write
    bool force = false;                // write even to a sensor the file does not name
    // The calibration from a line lamp: its lines (built in, or a file), the
    // file the fitted calibration goes to, and the fit's bounds.
    std::string lampCalibrate;
    std::string fittedCalibrationPath;
    lxstation::LampFitLimits lampLimits;
    bool list = false;                         // list the serial ports and stop
    bool probe = false;                        // ask each port (or PORT) which sensor answers, and stop
    std::string serialNumber;                  // open the sensor with this serial number, wherever it is
    std::string csvPath;                       // "-" for standard output; both empty: CSV on standard output
    std::string svgPath;                       // "-" for standard output
    bool reconnect = false;                    // wait for a port that went away to come back, and go on
    double reconnectTimeout = 60.0;            // seconds that --reconnect waits for the port
    double waitForSensor = 0.0;                // seconds the open waits for the sensor to appear; 0: one try
    int retries = lxstation::DEFAULT_RETRIES;  // whole calls made again after a failure
    bool stopOnFailure = false;                // a spectrum given up ends the series (otherwise a gap and on)
    bool discardPartial = false;               // interrupted: write nothing, and remove the time series files
    // Files other programs read: one spectrum as JCAMP-DX or SPC, a series as HDF5.
    std::string jcampPath;
    std::string spcPath;
    std::string hdf5Path;
    // Corrections: the nonlinearity coefficients and the response (files of
    // docs/api.md); or a response made now from a lamp of known spectrum.
    std::string nonlinearityPath;
    std::string responsePath;
    std::string saveResponsePath;
    double lampTemperature = 0;  // K, a black body
    std::string lampPath;        // the lamp's certified values, "nm,value" lines
    // The axis, grid and bands the spectra are written on.
    lxstation::OutputAxis output;
    bool quiet = false;
    bool verbose = false;
    bool help = false;
};

constexpr int kMaxCount = 100000;

struct ParsedOptions {
    bool ok = false;
    Options options;
    std::string error;  // why not, when !ok
};

// Parses the arguments after the program name. With --help anywhere the
// result is ok with `help` set and nothing else checked.
ParsedOptions ParseArguments(const std::vector<std::string>& args);

// A whole decimal number in [min, max] into `out` (no sign of plus, no
// blanks, nothing after it); false, `out` untouched, otherwise.
bool ParseNumber(const std::string& text, long min, long max, int& out);

// The text of --help.
const char* UsageText();

}  // namespace lxcapture
