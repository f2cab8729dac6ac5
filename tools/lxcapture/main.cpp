// lxcapture: captures spectra from an LX5 or LX9 sensor (or the emulator) and
// writes them as CSV and as an SVG plot against wavelength. Everything it
// does with the sensor is the acquisition layer's (src/station); this file
// is the order of the steps and what the user sees of them.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "lxcapture/options.h"
#include "lxcapture/svg_plot.h"
#include "station/calibration_file.h"
#include "station/csv_output.h"
#include "station/corrections.h"
#include "station/file_outputs.h"
#include "station/front_end.h"
#include "station/lamp_calibration.h"
#include "station/output_files.h"
#include "station/probe.h"
#include "station/series.h"
#include "station/series_output.h"
#include "station/station.h"

namespace {

using namespace lxcapture;
using lxstation::Capture;
using lxstation::Event;
using lxstation::EventKind;
using lxstation::Failure;
using lxstation::State;

// Set only by OnInterrupt. OpenSensor and ExitAcquisition check it besides the LX_CANCELLED
// status, so an interruption ends the run with the interrupted exit whatever status the cancelled
// call reported.
volatile std::sig_atomic_t g_interrupted = 0;
// The station an interruption cancels: set once, before the handlers are
// installed, and alive until the program ends. Its Cancel only sets atomic
// flags (on Windows the console handler runs on a thread of its own).
lxstation::Station* g_station = nullptr;
// Sets the flag first and then cancels. A step that checks the flag after its call has failed
// therefore always sees the interruption.
void OnInterrupt(int) {
    g_interrupted = 1;
    if (g_station != nullptr) g_station->Cancel();
}

// The status line on standard error. On a terminal one line rewritten in
// place; otherwise a plain line per spectrum and nothing while waiting, so
// that a log holds no rewrites.
class Progress {
public:
    // Whether stderr is a terminal is tested once, here. Show relies on that answer for the rest
    // of the run.
    void Enable(bool enabled) {
        enabled_ = enabled;
        terminal_ = ::isatty(STDERR_FILENO) != 0;
    }
    // `milestone`: worth a line of its own in a log (a spectrum begins, the
    // run ends).
    void Show(const std::string& text, bool milestone) {
        // The status is off with --quiet: Show then prints nothing, and Break has nothing to end
        // because showing_ stays false.
        if (!enabled_) return;
        if (!terminal_) {
            if (milestone) std::fprintf(stderr, "%s\n", text.c_str());
            return;
        }
        // The carriage return puts the cursor back at the start, so the new text overwrites the
        // old. After a 30-character line, a 20-character one gets 10 spaces appended to cover the
        // rest.
        std::string line = "\r" + text;
        // Blank out the rest of a longer earlier line.
        if (text.size() < width_) line.append(width_ - text.size(), ' ');
        // The width recorded is the text's own length, without the padding, which is what the next
        // call has to cover.
        width_ = text.size();
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        showing_ = true;
    }
    // Ends the status line so that other text starts on a line of its own.
    void Break() {
        // Only a line rewritten in place needs ending. In a log every milestone already ends with
        // a newline, and showing_ is never set.
        if (!showing_) return;
        std::fputc('\n', stderr);
        showing_ = false;
        width_ = 0;
    }

private:
    bool enabled_ = true;
    bool terminal_ = false;
    bool showing_ = false;
    std::size_t width_ = 0;
};

// What one run holds from start to end.
struct Run {
    // Copied from the parsed command line in main; the steps only read it.
    Options options;
    lxstation::Station station;
    Progress progress;
    std::string port;  // the port opened ("the emulator" with --sim)
    // Read from their files before the port is opened, then handed to the station once it is open.
    // An empty path means none was given.
    lxstation::StoredSpectrum dark, reference;
    std::string what = "spectrum";  // "dark spectrum", "reference spectrum"
    bool shutterClosed = false;     // for the dark, by the shutter command
    bool waitingForSensor = false;  // in the start-up wait (--wait-for-sensor)
    bool saidWaiting = false;       // and said so

    // Loaded before opening, like the dark and reference; OpenSensor passes on only the ones whose
    // path is set.
    lxstation::NonlinearityFile nonlinearity;
    lxstation::ResponseFile response;
    std::vector<std::pair<double, double>> lamp;  // certified values for --save-response --lamp
};
// Set in main before any step runs. Say dereferences it unchecked, while Exit tests it for null,
// because parse errors exit before it is set.
Run* g_run = nullptr;

// Ends any status line so the message starts on a line of its own. An empty message exits without
// printing anything.
[[noreturn]] void Exit(int code, const std::string& message) {
    if (g_run != nullptr) g_run->progress.Break();
    if (!message.empty()) std::fprintf(stderr, "lxcapture: %s\n", message.c_str());
    std::fflush(stdout);
    std::exit(code);
}

void Say(const std::string& text) {
    g_run->progress.Break();
    std::fprintf(stderr, "lxcapture: %s\n", text.c_str());
}

// 60, 2.5
std::string FormatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// --- what the user sees of the layer's events ---

std::string Of(const Options& o) { return o.duration > 0 ? "" : "/" + std::to_string(o.count); }

// Turns the layer's events into the status line, which can be rewritten, and lines that are said
// once. Events that need nothing shown fall through to a break.
void ShowEvent(Run& run, const Event& event) {
    const Options& o = run.options;
    switch (event.kind) {
        case EventKind::State:
            switch (event.state) {
                case State::Opening:
                    // The model is named only when it is known before the answer: given on the
                    // command line, or the emulator's.
                    run.progress.Show(std::string("querying the ") +
                                          (o.modelGiven || o.sim ? ModelLabel(o.model) : "sensor") + " on " +
                                          (o.sim ? "the emulator" : event.text),
                                      false);
                    break;
                case State::Searching:
                    run.progress.Show("searching the exposure for " + event.text + " % of full scale", false);
                    break;
                case State::Acquiring: {
                    // An acquisition event with index 0 shows nothing. Spectra are counted from 1
                    // in the status line.
                    if (event.index == 0) break;
                    std::string status = "acquiring " + run.what + " " + std::to_string(event.index) + Of(o);
                    // The scan part appears only when a spectrum averages several scans, as in
                    // "acquiring spectrum 3/10, scan 2/4". Only scan 1 counts as a milestone, so a
                    // log gets one line per spectrum.
                    if (event.scans > 1)
                        status += ", scan " + std::to_string(event.scan) + "/" + std::to_string(event.scans);
                    run.progress.Show(status + " from " + run.station.Label() + " at exposure " +
                                          std::to_string(run.station.Exposure()),
                                      event.scan == 1);
                    break;
                }
                case State::Waiting:
                    run.progress.Show("waiting for spectrum " + std::to_string(event.index), false);
                    break;
                case State::Reconnecting:
                    // The reason is said once, as a line of its own. The wait is then shown on the
                    // status line, which later events rewrite.
                    Say(event.text + "; waiting up to " + FormatSeconds(o.reconnectTimeout) + " s for it to come back");
                    run.progress.Show("waiting for " + run.port + " to come back", false);
                    break;
                case State::Idle:
                    break;
            }
            break;
        case EventKind::Retry: {
            // The start-up wait's tries of a sensor not there: said once,
            // then shown as progress.
            const bool away = event.status == LX_PORT_MISSING || event.status == LX_PORT_BUSY ||
                              event.status == LX_PORT_FAILED || event.status == LX_NOT_FOUND;
            if (run.waitingForSensor && away) {
                if (!run.saidWaiting)
                    Say(event.text + "; waiting up to " + FormatSeconds(o.waitForSensor) + " s for the sensor");
                run.saidWaiting = true;
                // attempt is shown plus one here, so the first try reads "try 1". The retry
                // message below shows attempt as it is.
                run.progress.Show("waiting for the sensor (try " + std::to_string(event.attempt + 1) + ")", false);
                break;
            }
            // Index 0 means the retry belongs to opening the sensor, not to a spectrum.
            const std::string which =
                event.index == 0 ? std::string("the sensor") : run.what + " " + std::to_string(event.index);
            Say(which + ": " + event.text + "; asking again (" + std::to_string(event.attempt) + " of " +
                std::to_string(o.retries) + " retries)");
            break;
        }
        case EventKind::Gap:
            // A gap that was not given up means the line came back after a reconnect. Otherwise
            // the spectrum is lost, with the gap's reason when there is a gap and the event's text
            // when there is not.
            if (event.gap != nullptr && !event.gap->GivenUp())
                Say(run.port + " is back with " + run.station.Label() + "; going on");
            else
                Say(run.what + " " + std::to_string(event.index) + " of " + std::to_string(o.count) +
                    " given up: " + (event.gap != nullptr ? event.gap->reason : event.text) + "; the series goes on");
            break;
        case EventKind::Warning:
            Say("warning: " + event.text);
            break;
        case EventKind::Spectrum:
            if (event.spectrum != nullptr && event.spectrum->Saturated()) {
                char text[200];
                // snprintf cuts the text at 199 characters; an unusually long label or name cannot
                // overrun the buffer.
                std::snprintf(text, sizeof text,
                              "warning: %s %d is saturated: %d of %d scans reach full scale (%d), up to %d pixels",
                              run.what.c_str(), event.index, event.spectrum->saturatedScans, event.spectrum->scans,
                              run.station.FullScale(), event.spectrum->saturatedPixels);
                Say(text);
            }
            break;
    }
}

// --- the steps ---

int ListPorts() {
    // No ports found is still a success for --list; only a note goes to stderr.
    const std::vector<lxstation::ListedPort> ports = lxstation::ListPorts();
    for (const lxstation::ListedPort& port : ports) std::printf("%s\n", lxstation::ListLine(port).c_str());
    if (ports.empty()) std::fprintf(stderr, "lxcapture: no serial ports found\n");
    return kExitOk;
}

// Each port (or PORT alone) asked which sensor answers; 0 when one did.
int ProbePorts(const Options& o) {
    // Only the given port is probed when there is one; otherwise every listed port is. The model
    // is passed only when --model was given, and null lets the probe recognise either model.
    std::vector<std::string> ports;
    if (!o.port.empty())
        ports.push_back(o.port);
    else
        for (const lxstation::ListedPort& port : lxstation::ListPorts()) ports.push_back(port.port);
    bool found = false;
    for (const std::string& port : ports) {
        const lxstation::ProbeResult result = lxstation::Probe(port, o.baud, o.modelGiven ? &o.model : nullptr);
        std::printf("%s\n", lxstation::ProbeLine(port, result).c_str());
        std::fflush(stdout);
        // One port that answers is enough for success, even when others fail.
        found = found || result.kind == lxstation::ProbeResult::Kind::Found;
    }
    // With no ports at all the loop printed nothing. This case gets its own exit status, distinct
    // from ports where nothing answered.
    if (ports.empty()) {
        std::fprintf(stderr, "lxcapture: no serial ports found\n");
        return kExitNoPort;
    }
    return found ? kExitOk : kExitNoAnswer;
}

void InstallInterruptHandlers(Run& run) {
    // g_station is set before the handlers exist, so the handler never reads it half set. main
    // installs them before OpenSensor, so even the start-up wait can be interrupted.
    g_station = &run.station;
#ifdef _WIN32
    // Ctrl+C and Ctrl+Break reach a console program as these two.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGBREAK, OnInterrupt);
#else
    lxstation::InstallStopSignals(OnInterrupt);
#endif
}

// Every output, before any time is spent acquiring and before any file is
// made: the layer's checks (output_files.h).
void CheckOutputs(const Options& o) {
    Failure why;
    // Every output path is checked together, so a bad one ends the run before any acquisition and
    // before any file is made. A bad argument exits as usage, and any other problem as the
    // other-error status.
    if (!lxstation::CheckOutputFiles({{"--csv", o.csvPath},
                                      {"--svg", o.svgPath},
                                      {"--save-dark", o.saveDarkPath},
                                      {"--save-reference", o.saveReferencePath},
                                      {"--series-csv", o.seriesCsvPath},
                                      {"--jsonl", o.jsonlPath},
                                      {"--save-calibration", o.saveCalibrationPath},
                                      {"--fitted-calibration", o.fittedCalibrationPath},
                                      {"--jcamp", o.jcampPath},
                                      {"--spc", o.spcPath},
                                      {"--hdf5", o.hdf5Path, true},
                                      {"--save-response", o.saveResponsePath}},
                                     why))
        Exit(why.status == LX_BAD_ARGUMENT ? kExitUsage : kExitOther, why.reason);
}

// The input files are read before the port is opened, so a missing or unreadable file ends the run
// without touching the sensor. The first failure exits, with the layer's message.
void ReadDarkAndReference(Run& run) {
    std::string error;
    if (!run.options.darkPath.empty() && !lxstation::ReadStoredSpectrum(run.options.darkPath, run.dark, error))
        Exit(kExitOther, error);
    if (!run.options.referencePath.empty() &&
        !lxstation::ReadStoredSpectrum(run.options.referencePath, run.reference, error))
        Exit(kExitOther, error);
    if (!run.options.nonlinearityPath.empty() &&
        !lxstation::LoadNonlinearity(run.options.nonlinearityPath, run.nonlinearity, error))
        Exit(kExitOther, error);
    if (!run.options.responsePath.empty() && !lxstation::LoadResponse(run.options.responsePath, run.response, error))
        Exit(kExitOther, error);
    if (!run.options.lampPath.empty() && !lxstation::ReadCertifiedLamp(run.options.lampPath, run.lamp, error))
        Exit(kExitOther, error);
}

// Exits with the status a failure of the acquisition calls for.
// `after`: a last line (what was written nonetheless).
[[noreturn]] void ExitAcquisition(Run& run, const Failure& why, const std::string& what,
                                  const std::string& after = {}) {
    // The optional last line is prefixed with the program's name, because it is printed as a
    // second line of the same message.
    const std::string last = after.empty() ? std::string() : "\nlxcapture: " + after;
    // An interruption wins over every status, because a cancelled call can fail with some other
    // status as well.
    if (g_interrupted || why.status == LX_CANCELLED) Exit(kExitInterrupted, "interrupted");
    // For the sensor being another one, or the line gone, the reason alone is printed, without the
    // status number and text that other failures get.
    if (why.status == LX_OTHER_SENSOR) Exit(kExitOtherSensor, why.reason + "; stopping" + last);
    if (why.status == LX_LINE_GONE) Exit(kExitAcquisition, why.reason + last);
    run.progress.Break();
    Exit(kExitAcquisition, what + ": " + why.reason + "\nlxcapture: status " + std::to_string(why.status) + ": " +
                               why.StatusText() + last);
}

// Sets up the station and opens it. The retries, the event handler and the verbose dumps are
// installed first, so that the opening itself is shown and counted.
void OpenSensor(Run& run) {
    const Options& o = run.options;
    lxstation::Station& station = run.station;
    std::string error;
    if (!station.SetRetries(o.retries, error)) Exit(kExitUsage, error);
    station.SetEventHandler([&run](const Event& event) { ShowEvent(run, event); });
    if (o.verbose) {
        // The drivers dump what they receive; the requests are dumped here.
        station.SetDiagnosticSink([&run](const char* text, std::size_t length) {
            run.progress.Break();
            std::fwrite(text, 1, length, stderr);
        });
        station.SetRequestObserver([&run](const uint8_t* data, uint64_t length) {
            run.progress.Break();
            std::string dump = "write data:";
            char byte[4];
            for (uint64_t i = 0; i < length; ++i) {
                std::snprintf(byte, sizeof byte, "%02x ", data[i]);
                dump += byte;
            }
            dump += '\n';
            std::fputs(dump.c_str(), stderr);
        });
    }
    lxstation::OpenRequest request;
    request.port = o.port;
    request.serialNumber = o.serialNumber;
    request.modelGiven = o.modelGiven;
    request.model = o.model;
    request.baud = o.baud;
    Failure why;
    // --wait-for-sensor is in seconds and may be fractional: 2.5 gives 2500 ms. Any value above 0
    // selects the waiting open.
    const auto wait = std::chrono::milliseconds(static_cast<long long>(o.waitForSensor * 1000));
    // This flag is true only while the open runs. ShowEvent reads it to report an absent sensor as
    // waiting instead of as retries.
    run.waitingForSensor = o.waitForSensor > 0;
    const bool opened = o.sim                  ? station.OpenEmulator(o.emulator, why)
                        : run.waitingForSensor ? station.OpenWaiting(request, wait, why)
                                               : station.Open(request, why);
    run.waitingForSensor = false;
    if (!opened) {
        if (g_interrupted || why.status == LX_CANCELLED) Exit(kExitInterrupted, "interrupted");
        switch (why.status) {
            case LX_PORT_BUSY:
                Exit(kExitPortBusy, why.reason);
            case LX_PORT_MISSING:
            case LX_PORT_FAILED:
            case LX_OTHER_SENSOR:
                Exit(kExitNoPort, why.reason);
            case LX_NOT_FOUND:
                // LX_NOT_FOUND without a port (and not --sim) means no listed port held a sensor,
                // so it exits as no port. With a port given, the port was there but nothing
                // answered.
                Exit(o.port.empty() && !o.sim ? kExitNoPort : kExitNoAnswer, why.reason);
            default:
                Exit(kExitNoAnswer, why.reason);
        }
    }
    // When the port was found by search, the station names the line it opened. That name is used
    // in later messages about reconnecting.
    run.port = o.port.empty() ? station.LineName() : o.port;
    // Pairs each stored spectrum with the station's setter for it through a member-function
    // pointer, so the dark and the reference go through the same check and exit.
    for (auto [stored, set] : {std::pair<const lxstation::StoredSpectrum*,
                                         bool (lxstation::Station::*)(const lxstation::StoredSpectrum&, std::string&)>{
                                   &run.dark, &lxstation::Station::SetDark},
                               {&run.reference, &lxstation::Station::SetReference}})
        if (!stored->path.empty() && !(station.*set)(*stored, error)) Exit(kExitOther, error);
    if (!run.nonlinearity.path.empty() && !station.SetNonlinearity(run.nonlinearity, error)) Exit(kExitOther, error);
    if (!run.response.path.empty() && !station.SetResponse(run.response, error)) Exit(kExitOther, error);
}

// The calibration: saved before anything else, written only as asked. True
// when that is all the run does.
bool Calibrate(Run& run) {
    // The save runs before the write, so with both options the saved file holds the calibration as
    // it was before anything was written. Each failure exits at once.
    const Options& o = run.options;
    lxstation::Station& station = run.station;
    Failure why;
    std::string error;
    if (!o.saveCalibrationPath.empty()) {
        lxstation::CalibrationFile current;
        if (!station.CurrentCalibration(current, why))
            Exit(kExitNoAnswer, "the calibration of " + station.Label() + " could not be read");
        if (!lxstation::SaveCalibration(o.saveCalibrationPath, current, error)) Exit(kExitOther, error);
    }
    if (!o.writeCalibrationPath.empty()) {
        lxstation::CalibrationFile wanted;
        if (!lxstation::LoadCalibration(o.writeCalibrationPath, wanted, error)) Exit(kExitOther, error);
        std::string backup;
        if (!station.WriteCalibration(wanted, o.force, o.writeCalibrationPath, backup, why)) {
            // The sensor being another one, or a bad argument that left no backup, means nothing
            // was written; that is refused as usage and can be forced. A file error exits as
            // other, and any other failure goes through ExitAcquisition.
            if (why.status == LX_OTHER_SENSOR || (why.status == LX_BAD_ARGUMENT && backup.empty()))
                Exit(kExitUsage,
                     o.writeCalibrationPath + ": " + why.reason + "; nothing written (--force writes it all the same)");
            if (why.status == LX_FILE) Exit(kExitOther, why.reason);
            ExitAcquisition(run, why, "the calibration write failed");
        }
        Say("calibration written to " + station.Label() + "; the previous one is in " + backup);
    }
    // true ends the run with success after the calibration, also when neither calibration option
    // was given. A run with no output at all thus only opens the sensor.
    const bool capturing = !o.csvPath.empty() || !o.svgPath.empty() || !o.saveDarkPath.empty() ||
                           !o.saveReferencePath.empty() || !o.seriesCsvPath.empty() || !o.jsonlPath.empty() ||
                           !o.jcampPath.empty() || !o.spcPath.empty() || !o.hdf5Path.empty() ||
                           !o.saveResponsePath.empty() || !o.lampCalibrate.empty();
    return !capturing;
}

// The settings, checked against the sensor found (its model's limits, its
// range for the axis, grid and bands) with the layer's text, before any
// file is written.
void ApplySettings(Run& run) {
    // Runs after the sensor is open, because the layer checks these settings against that sensor's
    // model. The first one refused ends the run as usage.
    const Options& o = run.options;
    lxstation::Station& station = run.station;
    std::string error;
    if (!station.SetAverage(o.average, error) || !station.SetBoxcar(o.boxcar, error) ||
        !station.SetExposure(o.exposure, error))
        Exit(kExitUsage, error);
    station.SetMode(o.mode);
    if (!station.SetOutputAxis(o.output, error)) Exit(kExitUsage, error);
    // The reconnect timeout is given in seconds and passed in milliseconds: 30 gives 30000 ms.
    station.SetReconnect(o.reconnect, std::chrono::milliseconds(static_cast<long long>(o.reconnectTimeout * 1000)));
}

// The exposure: given, or found by the search.
void Configure(Run& run) {
    const Options& o = run.options;
    lxstation::Station& station = run.station;
    // The label used in the status and messages: the dark wins when both a dark and a reference
    // are being saved.
    if (!o.saveDarkPath.empty())
        run.what = "dark spectrum";
    else if (!o.saveReferencePath.empty())
        run.what = "reference spectrum";
    if (o.autoPercent > 0) {
        Failure why;
        // The search returns 0 when it failed; any exposure it found replaces the one set by
        // ApplySettings.
        if (station.SearchExposure(o.autoPercent, why) == 0) ExitAcquisition(run, why, "the exposure search failed");
    }
    // Dark() and Reference() are null when none was set. A stored spectrum taken at another
    // exposure is only warned about, not refused.
    for (const lxstation::StoredSpectrum* stored : {station.Dark(), station.Reference()})
        if (stored != nullptr && stored->exposure != station.Exposure())
            Say("warning: " + stored->path + " was taken at exposure " + std::to_string(stored->exposure) +
                ", these spectra at " + std::to_string(station.Exposure()));
}

// For a dark: the light blocked by the shutter command, or by the user.
void BlockTheLight(Run& run) {
    const Options& o = run.options;
    if (o.saveDarkPath.empty()) return;
    // Mode 0 closes the shutter. shutterClosed lets Finish send mode 1 to open it again, once the
    // series has ended without interruption or failure.
    if (o.shutter) {
        Failure why;
        if (!run.station.SetShutter(0, why)) ExitAcquisition(run, why, "the shutter");
        run.shutterClosed = true;
    } else if (!o.lightBlocked) {
        // A dark taken with the light on is worse than none: ask, or refuse
        // when no one can be asked.
        if (!::isatty(STDIN_FILENO))
            Exit(kExitUsage,
                 "--save-dark needs the light blocked: give --shutter (lx5) or --light-blocked when no one can be "
                 "asked");
        run.progress.Break();
        std::fputs("lxcapture: block the light to the sensor, then press Enter ", stderr);
        std::string ignored;
        // Only the Enter key matters; whatever was typed before it is read and ignored.
        std::getline(std::cin, ignored);
    }
}

// --lamp-calibrate: a spectrum of the line lamp, the fit and its table on
// standard output, the fitted calibration to --fitted-calibration. Exits
// when done (9 when the fit is refused).
void LampCalibrate(Run& run) {
    // Never returns when --lamp-calibrate is given. It always ends the program, with success, the
    // refused-fit status or the status of a failure.
    const Options& o = run.options;
    if (o.lampCalibrate.empty()) return;
    lxstation::Station& station = run.station;
    lxspectra::LampLineList lines;
    std::string error;
    if (!lxstation::LoadLampLines(o.lampCalibrate, lines, error)) Exit(kExitOther, error);
    run.what = "lamp spectrum";
    run.progress.Show(
        "acquiring the lamp from " + station.Label() + " at exposure " + std::to_string(station.Exposure()), true);
    lxstation::LampFit fit;
    lxstation::CalibrationFile fitted;
    Failure why;
    if (!lxstation::CalibrateFromLamp(station, lines, o.lampLimits, fit, fitted, why))
        ExitAcquisition(run, why, "the lamp spectrum could not be acquired from " + station.Label());
    run.progress.Break();
    // The fit table goes to standard output even when the fit is refused, so the user can see why.
    std::printf("lamp %s on %s at exposure %d: %d peaks, %d listed lines in range\n%s", o.lampCalibrate.c_str(),
                station.Label().c_str(), station.Exposure(), fit.peaks, fit.listed,
                lxstation::LampFitTable(fit).c_str());
    std::fflush(stdout);
    // A refused fit writes no calibration file.
    if (!fit.accepted) Exit(kExitRefusedFit, "the lamp calibration is refused: " + fit.reason);
    if (!o.fittedCalibrationPath.empty()) {
        if (!lxstation::SaveCalibration(o.fittedCalibrationPath, fitted, error)) Exit(kExitOther, error);
        if (!o.quiet)
            Say("the fitted calibration is in " + o.fittedCalibrationPath + "; --write-calibration " +
                o.fittedCalibrationPath + " --yes writes it to " + station.Label());
    }
    run.progress.Break();
    // An empty message exits with nothing more on stderr.
    Exit(kExitOk, "");
}

// --save-response: the lamp taken and the response saved; true when done.
bool SaveResponse(Run& run) {
    // Takes the lamp spectrum and saves the response. Returns false at once without
    // --save-response, so main goes on to the capture.
    const Options& o = run.options;
    if (o.saveResponsePath.empty()) return false;
    lxstation::Station& station = run.station;
    if (station.Dark() == nullptr)
        Say("warning: no --dark: the response holds the dark's counts too (the lamp is not less the dark)");
    run.what = "lamp spectrum";
    run.progress.Show(
        "acquiring the lamp from " + station.Label() + " at exposure " + std::to_string(station.Exposure()), true);
    lxstation::ResponseFile response;
    Failure why;
    if (!station.TakeResponse(o.lampTemperature, run.lamp, response, why)) {
        // A bad argument from TakeResponse exits with its reason alone, as an acquisition failure
        // but without the status details.
        if (why.status == LX_BAD_ARGUMENT) Exit(kExitAcquisition, why.reason);
        ExitAcquisition(run, why, "the lamp spectrum could not be acquired from " + station.Label());
    }
    std::string error;
    if (!lxstation::SaveResponse(o.saveResponsePath, response, error)) Exit(kExitOther, error);
    // A pixel whose response is not finite has none. With 2048 pixels of which 12 are NaN, the
    // note reads "12 of 2048 pixels have none".
    const auto missing =
        std::count_if(response.response.begin(), response.response.end(), [](double v) { return !std::isfinite(v); });
    const std::string pixels = std::to_string(response.response.size());
    if (!o.quiet)
        Say("the response of " + station.Label() + " is in " + o.saveResponsePath + " (" +
            (missing == 0 ? "every one of its " + pixels + " pixels has one"
                          : std::to_string(missing) + " of " + pixels + " pixels have none: too little light there") +
            ")");
    return true;
}

lxstation::SeriesResult Acquire(Run& run, Capture& capture) {
    const Options& o = run.options;
    // More than one spectrum, or a duration, makes a time series. The station's header is built
    // for that case.
    const bool timeSeries = o.count > 1 || o.duration > 0;
    capture = run.station.Header(timeSeries);
    capture.autoPercent = o.autoPercent;
    lxstation::SeriesPlan plan;
    plan.count = o.count;
    plan.intervalS = o.interval;
    plan.durationS = o.duration;
    plan.seriesCsvPath = o.seriesCsvPath;
    plan.jsonlPath = o.jsonlPath;
    plan.hdf5Path = o.hdf5Path;
    plan.discardPartial = o.discardPartial;
    // Only the time-series files can hold a gap: without them a spectrum
    // given up ends the run.
    plan.stopOnFailure = o.stopOnFailure || (o.seriesCsvPath.empty() && o.jsonlPath.empty() && o.hdf5Path.empty());
    // Only the pixel-wise CSV, the plot and the single-spectrum files need
    // the spectra kept.
    plan.keepSpectra = !o.csvPath.empty() || !o.svgPath.empty() || !o.saveDarkPath.empty() ||
                       !o.saveReferencePath.empty() || !o.jcampPath.empty() || !o.spcPath.empty();
    // RunSeries does all the acquiring. A file it could not write ends the run here; a failed
    // acquisition is left for Finish to report.
    lxstation::SeriesResult result = lxstation::RunSeries(run.station, plan, capture);
    if (!result.fileError.empty()) Exit(kExitOther, result.fileError);
    return result;
}

// "spectrum 120 of 300 could not be acquired from LX5 00012345"
std::string FailedSpectrum(const Run& run, const lxstation::SeriesResult& result) {
    // failedIndex is the spectrum that failed, and the total is --count as given.
    return run.what + " " + std::to_string(result.failedIndex) + " of " + std::to_string(run.options.count) +
           " could not be acquired from " + run.station.Label();
}

bool WriteOutput(const std::string& path, const char* what, const Capture& capture,
                 void (*writer)(std::ostream&, const Capture&), std::string& error) {
    // "-" means standard output. Its state after the flush shows whether everything was written.
    if (path == "-") {
        writer(std::cout, capture);
        std::cout.flush();
        if (!std::cout) error = std::string("cannot write the ") + what + " to standard output";
        return static_cast<bool>(std::cout);
    }
    // The file is created before the writer runs, so an open failure still holds the errno of that
    // open, which strerror then reports.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    writer(file, capture);
    // A write error may show only when the file is closed, so the stream state is tested after
    // close.
    file.close();
    if (!file) error = "cannot write " + path;
    return static_cast<bool>(file);
}

// Reports and writes what the series produced. The final status has this priority: failed, then
// interrupted, then spectra given up, then success.
int Finish(Run& run, Capture& capture, const lxstation::SeriesResult& result) {
    const Options& o = run.options;
    lxstation::Station& station = run.station;
    const int taken = result.taken;
    // The summary appears only when the series did not fail; it is a milestone, so a log keeps it.
    if (!result.failed)
        run.progress.Show("acquired " + std::to_string(taken) + " " +
                              (taken == 1               ? run.what
                               : run.what == "spectrum" ? "spectra"
                                                        : run.what + "s") +
                              " from " + station.Label() + " at exposure " + std::to_string(station.Exposure()),
                          true);
    run.progress.Break();
    // With --discard-partial an interrupted run writes nothing, however many spectra were taken.
    if (result.interrupted && o.discardPartial)
        Exit(kExitInterrupted, "interrupted; nothing written (--discard-partial)");
    if (result.interrupted && taken == 0) Exit(kExitInterrupted, "interrupted before the first spectrum was complete");
    // Only the first spectrum of a dark is checked for light.
    if (!o.saveDarkPath.empty() && !capture.series.empty()) {
        const std::string lit = lxstation::LitDarkWarning(capture.series.front(), station.FullScale());
        if (!lit.empty()) Say("warning: " + lit);
    }
    // A failure that ended the capture: what was taken is written, marked
    // partial with the failure (a dark or reference only when complete).
    const bool saving = !o.saveDarkPath.empty() || !o.saveReferencePath.empty();
    // A failure exits without writing when nothing was taken, or when a dark or a reference is
    // being saved, since those are written only complete.
    if (result.failed && (taken == 0 || saving)) ExitAcquisition(run, result.why, FailedSpectrum(run, result));
    // (Once interrupted or failed the line takes no more commands.)
    Failure why;
    if (run.shutterClosed && !result.interrupted && !result.failed && !station.SetShutter(1, why))
        Say("warning: the shutter command (mode 1) to let the light through was not acknowledged");
    if (result.ruledPixels > 0)
        Say("note: " + std::to_string(result.ruledPixels) + " pixels have no " + ModeName(o.mode) +
            " of their own (reference not above the dark, or the sample at or below it)");

    // Every note below is added before any file is written, so each output carries the same marks.
    capture.spectraTaken = taken;
    capture.notes.push_back(result.saturatedSpectra == 0
                                ? std::string("saturated: no")
                                : "saturated: yes (" + std::to_string(result.saturatedSpectra) + " of " +
                                      std::to_string(taken) + " spectra)");
    if (result.interrupted) capture.notes.push_back(lxstation::PartialNote(taken));
    // A failure adds the partial note with its reason, and an interruption adds it without one.
    if (result.failed) capture.notes.push_back(lxstation::PartialNote(taken, result.why.reason));

    // The files other programs read take the sensor's record before it goes.
    const lxfiles::Metadata metadata = lxstation::FileMetadata(station, result.firstUtc);
    // The device is no longer needed; let it go before writing.
    station.Close();

    std::string error;
    // The dark and the reference are written as CSV with the same writer as --csv.
    for (const std::string& path : {o.saveDarkPath, o.saveReferencePath})
        if (!path.empty() && !WriteOutput(path, "CSV", capture, &lxstation::WriteCsv, error)) Exit(kExitOther, error);
    if (!o.csvPath.empty() && !WriteOutput(o.csvPath, "CSV", capture, &lxstation::WriteCsv, error))
        Exit(kExitOther, error);
    if (!o.svgPath.empty() && !WriteOutput(o.svgPath, "SVG", capture, &WriteSvg, error)) Exit(kExitOther, error);
    // JCAMP and SPC files hold one spectrum, the first of the series, labelled with the metadata
    // taken before the station closed.
    for (const auto& [path, format] : {std::pair{o.jcampPath, lxstation::SpectrumFormat::Jcamp},
                                       std::pair{o.spcPath, lxstation::SpectrumFormat::Spc}})
        if (!path.empty() && !capture.series.empty() &&
            !lxstation::WriteSpectrumFile(format, path, metadata, capture.wavelengths, capture.series.front(), error))
            Exit(kExitOther, error);
    // The files were written above, and only then does a failed run exit. The last line tells the
    // user that what was written is partial.
    if (result.failed) {
        const std::string written =
            taken == 1 ? "the spectrum taken is" : "the " + std::to_string(taken) + " spectra taken are";
        ExitAcquisition(run, result.why, FailedSpectrum(run, result), written + " written, marked partial");
    }
    if (result.interrupted) {
        const std::string written =
            taken == 1 ? "the spectrum taken is" : "the " + std::to_string(taken) + " spectra taken are";
        Say("interrupted; " + written + " written, marked partial");
        return kExitInterrupted;
    }
    if (result.givenUp > 0) {
        // The total counts taken and given up together: 298 taken and 2 given up reads "2 of 300".
        Say("the series is incomplete: " + std::to_string(result.givenUp) + " of " +
            std::to_string(taken + result.givenUp) + " spectra were given up (gaps in the series files)");
        return kExitIncomplete;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Everything after the program name goes to the parser as strings.
    const ParsedOptions parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::fprintf(stderr, "lxcapture: %s\nTry 'lxcapture --help' for the options.\n", parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    // --list and --probe end here, before any Run, interrupt handler or station exists.
    if (parsed.options.list) return ListPorts();
    if (parsed.options.probe) return ProbePorts(parsed.options);

    // Static, so it is not on main's stack. g_run and g_station point into it for the rest of the
    // program.
    static Run run;
    g_run = &run;
    run.options = parsed.options;
    run.progress.Enable(!run.options.quiet);
    // The handlers are installed before any step that can block on the sensor.
    InstallInterruptHandlers(run);
    CheckOutputs(run.options);
    ReadDarkAndReference(run);
    OpenSensor(run);
    ApplySettings(run);
    if (Calibrate(run)) {
        run.progress.Break();
        return kExitOk;
    }
    Configure(run);
    // Never returns when --lamp-calibrate is given; otherwise it does nothing.
    LampCalibrate(run);
    if (SaveResponse(run)) {
        run.progress.Break();
        return kExitOk;
    }
    // The light is blocked after the exposure is settled and only just before the acquisition, so
    // the user is asked only when the run is ready to take the dark.
    BlockTheLight(run);
    Capture capture;
    const lxstation::SeriesResult result = Acquire(run, capture);
    return Finish(run, capture, result);
}
