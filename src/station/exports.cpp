// The C interface: argument checks, the handle, C types in and out; the
// work is the Station's.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/version.h"
#include "emulator/config.h"
#include "lxstation.h"
#include "station/csv_output.h"
#include "station/file_outputs.h"
#include "station/handle.h"
#include "station/lamp_calibration.h"
#include "station/output_files.h"

namespace {

using lxstation::Failure;
using lxstation::Model;

// Records the outcome on the handle for LXStationLastError and returns it. LX_OK clears the
// reason, and a failure without a reason of its own takes the status's standard text.
std::int32_t Done(LXStation* h, std::int32_t status, const std::string& reason = {}) {
    h->lastStatus = status;
    h->lastReason = status == LX_OK ? std::string() : reason.empty() ? lx::StatusText(status) : reason;
    return status;
}
std::int32_t Done(LXStation* h, const Failure& why) { return Done(h, why.status, why.reason); }

// The handle may be used: not null, no stream running.
bool Usable(LXStation* h) {
    if (h == nullptr) return false;
    // Calls that go through here are refused while a stream runs, and the reason is kept on the
    // handle.
    if (h->stream.Running()) {
        Done(h, LX_BAD_ARGUMENT, "a stream is running: stop it first");
        return false;
    }
    // A stream that ended by itself is let go of here.
    h->stream.Stop();
    return true;
}

bool ModelOf(std::int32_t model, bool anyAllowed, bool& given, Model& out) {
    // `given` says whether a model was named. For LXSTATION_ANY, `out` keeps the caller's value,
    // and ANY counts as valid only where anyAllowed is set, as in the open calls.
    given = model != LXSTATION_ANY;
    if (model == LXSTATION_LX5) out = Model::Lx5;
    if (model == LXSTATION_LX9) out = Model::Lx9;
    return model == LXSTATION_LX5 || model == LXSTATION_LX9 || (anyAllowed && model == LXSTATION_ANY);
}

template <std::size_t N>
void CopyText(char (&to)[N], const std::string& from) {
    // N comes from the array's type, so the cut fits any fixed field: an 8-char field keeps at
    // most 7 characters and the terminating zero.
    const std::size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// A spectrum into the caller's record, which may hold anything before.
void ToC(const lxstation::Spectrum& s, const std::vector<double>& wavelengths, LXStationSpectrum& out) {
    // Clearing first makes FillSpectrum read the earlier pixel and peak counts as 0, so nothing of
    // the caller's old contents survives.
    std::memset(&out, 0, sizeof out);
    lxstation::FillSpectrum(s, wavelengths, out);
}

// `from` into text[0 .. capacity), zero-terminated, cut to fit.
void CopyText(char* text, std::int32_t capacity, const std::string& from) {
    if (text == nullptr || capacity <= 0) return;
    // Capacity 1 writes only the terminator; capacity 0 or a null text writes nothing.
    const std::size_t n = std::min(from.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(text, from.data(), n);
    text[n] = '\0';
}

// How the last stream ended, from its result alone (kept until the next
// stream starts): LX_OK while one runs, when none ran, or when it ended
// without a failure.
std::int32_t StreamOutcome(LXStation* h, std::string& reason) {
    reason.clear();
    // A stream that is still running, or that never ran, is not finished and reports LX_OK.
    if (!h->stream.Finished()) return LX_OK;
    const lxstation::SeriesResult& result = h->stream.Result();
    // A file that could not be written takes precedence over the stream's own failure, so it is
    // reported as LX_FILE even when the stream failed too.
    if (!result.fileError.empty()) {
        reason = result.fileError;
        return LX_FILE;
    }
    if (!result.failed) return LX_OK;
    reason = result.why.reason.empty() ? lx::StatusText(result.why.status) : result.why.reason;
    return result.why.status;
}

std::int32_t OpenWith(LXStation* h, const lxstation::OpenRequest& request) {
    Failure why;
    h->station.ResetCancel();
    // A positive open wait from LXStationSetOpenWait picks OpenWaiting; 0 opens at once.
    const bool opened = h->openWaitMs > 0
                            ? h->station.OpenWaiting(request, std::chrono::milliseconds(h->openWaitMs), why)
                            : h->station.Open(request, why);
    return opened ? Done(h, LX_OK) : Done(h, why);
}

std::int32_t Setting(LXStation* h, bool (lxstation::Station::*set)(int, std::string&), std::int32_t value) {
    if (!Usable(h)) return LX_BAD_ARGUMENT;
    std::string error;
    // `set` names a Station member, so the exposure, average, boxcar and retries setters share one
    // path and report the setter's own error text.
    return (h->station.*set)(value, error) ? Done(h, LX_OK) : Done(h, LX_BAD_ARGUMENT, error);
}

std::int32_t NeedsSensor(LXStation* h) {
    return h->station.IsOpen() ? LX_OK : Done(h, LX_NO_SENSOR, "no sensor is open");
}

// Dark and reference share one path: both need an open sensor and reset the cancel before taking.
std::int32_t Take(LXStation* h, bool dark) {
    if (!Usable(h)) return LX_BAD_ARGUMENT;
    if (const std::int32_t status = NeedsSensor(h); status != LX_OK) return status;
    h->station.ResetCancel();
    Failure why;
    const bool ok = dark ? h->station.TakeDark(why) : h->station.TakeReference(why);
    return ok ? Done(h, LX_OK) : Done(h, why);
}

std::int32_t Load(LXStation* h, bool dark, const char* path) {
    if (!Usable(h) || path == nullptr) return h != nullptr ? Done(h, LX_BAD_ARGUMENT) : LX_BAD_ARGUMENT;
    if (const std::int32_t status = NeedsSensor(h); status != LX_OK) return status;
    std::string error;
    const bool ok = dark ? h->station.LoadDark(path, error) : h->station.LoadReference(path, error);
    return ok ? Done(h, LX_OK) : Done(h, LX_FILE, error);
}

std::int32_t Save(LXStation* h, bool dark, const char* path) {
    if (!Usable(h) || path == nullptr) return h != nullptr ? Done(h, LX_BAD_ARGUMENT) : LX_BAD_ARGUMENT;
    if (const std::int32_t status = NeedsSensor(h); status != LX_OK) return status;
    const lxstation::StoredSpectrum* stored = dark ? h->station.Dark() : h->station.Reference();
    if (stored == nullptr) return Done(h, LX_BAD_ARGUMENT, dark ? "no dark is held" : "no reference is held");
    // A file that cannot be opened leaves the stream failed, so the check after close reports it
    // as well as a failed write.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << h->station.StoredText(*stored);
    file.close();
    return file ? Done(h, LX_OK) : Done(h, LX_FILE, std::string("cannot write ") + path);
}

std::int32_t OutputSetting(LXStation* h, const lxstation::OutputAxis& output) {
    std::string error;
    return h->station.SetOutputAxis(output, error) ? Done(h, LX_OK) : Done(h, LX_BAD_ARGUMENT, error);
}

// A spectrum of the C interface as the layer's values and wavelengths.
bool SpectrumOf(const LXStationSpectrum* s, std::vector<double>& wavelengths, std::vector<double>& values) {
    // A pixel count outside 0 to LXSTATION_MAX_PIXELS is refused before the arrays are read, so a
    // garbage record never reads past them.
    if (s == nullptr || s->pixels < 0 || s->pixels > LXSTATION_MAX_PIXELS) return false;
    wavelengths.assign(s->wavelengths, s->wavelengths + s->pixels);
    values.assign(s->values, s->values + s->pixels);
    return true;
}

// Milliseconds since the system clock's epoch, the same measure FillSpectrum writes into utcMs.
lxfiles::UtcTime UtcOf(std::int64_t utcMs) { return lxfiles::UtcTime(std::chrono::milliseconds(utcMs)); }

// Values per pixel of the caller's, checked against the sensor, on the
// output axis: false (with the handle's error) when they do not fit.
bool Shown(LXStation* h, const double* values, std::int32_t count, std::vector<double>& shown) {
    // The count must match the open sensor exactly, because the values are mapped onto its own
    // wavelengths.
    if (values == nullptr || count != h->station.Pixels()) {
        Done(h, LX_BAD_ARGUMENT,
             "the values must be one per pixel: " + std::to_string(h->station.Pixels()) + " of them");
        return false;
    }
    std::vector<double> bands;
    // Present also yields band values; only the shown points are kept here.
    lxstation::Present(h->station.GetOutputAxis(), h->station.Wavelengths(),
                       std::vector<double>(values, values + count), shown, bands);
    return true;
}

// The event in C form; a spectrum's goes into `spectrum` (the handle's
// record, reused from one spectrum to the next).
lxstation::Station::EventHandler Forwarder(LXStation* h, LXStationEventFn callback, void* user,
                                           LXStationSpectrum* spectrum) {
    return [h, callback, user, spectrum](const lxstation::Event& e) {
        // The event record lives on the stack for this one call. Only the spectrum record outlives
        // it, until the next spectrum overwrites it.
        LXStationEvent event;
        lxstation::FillEvent(e, event);
        // With no record to fill, as for a lone call's handler, the spectrum pointer stays null as
        // FillEvent left it.
        if (e.kind == lxstation::EventKind::Spectrum && e.spectrum != nullptr && spectrum != nullptr) {
            lxstation::FillSpectrum(*e.spectrum, h->station.Wavelengths(), *spectrum);
            event.spectrum = spectrum;
        }
        callback(user, &event);
    };
}

// A stream on the handle, its events to `handler` on the stream's thread.
std::int32_t StartStream(LXStation* h, std::int32_t count, double intervalS, double durationS,
                         std::int32_t stopOnFailure, const char* seriesCsvPath, const char* jsonlPath,
                         const lxstation::Station::EventHandler& handler) {
    lxstation::SeriesPlan plan;
    plan.count = count;
    plan.intervalS = intervalS;
    plan.durationS = durationS;
    plan.stopOnFailure = stopOnFailure != 0;
    plan.seriesCsvPath = seriesCsvPath != nullptr ? seriesCsvPath : "";
    plan.jsonlPath = jsonlPath != nullptr ? jsonlPath : "";
    plan.hdf5Path = h->seriesHdf5;
    // The files are checked together here, before any is made, so that a
    // path that cannot be written is the caller's error and not a silent
    // end of the stream that leaves the others behind.
    Failure why;
    if (!lxstation::CheckOutputFiles({{"the series CSV", plan.seriesCsvPath},
                                      {"the JSON Lines file", plan.jsonlPath},
                                      {"the HDF5 series", plan.hdf5Path, true}},
                                     why))
        return Done(h, why);
    h->station.ResetCancel();
    // A refused start gets a generic reason; the file checks above carry their own.
    if (!h->stream.Start(plan, handler)) return Done(h, LX_BAD_ARGUMENT, "no stream started");
    return Done(h, LX_OK);
}

bool StreamArguments(std::int32_t count, double intervalS, double durationS) {
    // Each time bound is 0 to a day in seconds. NaN fails every comparison and so is refused, and
    // a count of 0 is refused too.
    return count >= 1 && intervalS >= 0 && intervalS <= 86400 && durationS >= 0 && durationS <= 86400;
}

// FillEvent and the queue cast between these kinds and the C values, so a layer enum that drifts
// from the header stops the build here.
static_assert(static_cast<int>(lxstation::EventKind::Spectrum) == LXSTATION_EVENT_SPECTRUM &&
                  static_cast<int>(lxstation::EventKind::Retry) == LXSTATION_EVENT_RETRY &&
                  static_cast<int>(lxstation::EventKind::Gap) == LXSTATION_EVENT_GAP &&
                  static_cast<int>(lxstation::EventKind::State) == LXSTATION_EVENT_STATE &&
                  static_cast<int>(lxstation::EventKind::Warning) == LXSTATION_EVENT_WARNING,
              "the C event kinds are the layer's");
static_assert(static_cast<int>(lxstation::State::Opening) == LXSTATION_STATE_OPENING &&
                  static_cast<int>(lxstation::State::Searching) == LXSTATION_STATE_SEARCHING &&
                  static_cast<int>(lxstation::State::Acquiring) == LXSTATION_STATE_ACQUIRING &&
                  static_cast<int>(lxstation::State::Waiting) == LXSTATION_STATE_WAITING &&
                  static_cast<int>(lxstation::State::Reconnecting) == LXSTATION_STATE_RECONNECTING &&
                  static_cast<int>(lxstation::State::Idle) == LXSTATION_STATE_IDLE,
              "the C states are the layer's");

}  // namespace

extern "C" {

// nothrow gives null when allocation fails. A null handle is refused by the calls that check one,
// and ignored by Destroy and Close.
LXSTATION_API LXStation* LXStationCreate(void) { return new (std::nothrow) LXStation(); }

LXSTATION_API void LXStationDestroy(LXStation* station) { delete station; }

LXSTATION_API int32_t LXStationOpen(LXStation* station, const char* port, int32_t model, int32_t baud) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    lxstation::OpenRequest request;
    // LXSTATION_ANY is accepted here and leaves request.modelGiven false.
    if (port == nullptr || port[0] == '\0' || baud <= 0 || !ModelOf(model, true, request.modelGiven, request.model))
        return Done(station, LX_BAD_ARGUMENT, "a port, a model (0, 5 or 9) and a line rate are needed");
    request.port = port;
    request.baud = baud;
    return OpenWith(station, request);
}

LXSTATION_API int32_t LXStationOpenSerialNumber(LXStation* station, const char* serialNumber, int32_t model,
                                                int32_t baud) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    lxstation::OpenRequest request;
    if (serialNumber == nullptr || serialNumber[0] == '\0' || baud <= 0 ||
        !ModelOf(model, true, request.modelGiven, request.model))
        return Done(station, LX_BAD_ARGUMENT, "a serial number, a model (0, 5 or 9) and a line rate are needed");
    request.serialNumber = serialNumber;
    request.baud = baud;
    return OpenWith(station, request);
}

LXSTATION_API int32_t LXStationOpenEmulator(LXStation* station, int32_t model) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    bool given = false;
    Model which = Model::Lx5;
    // The emulator needs a named model: ANY is refused because anyAllowed is false.
    if (!ModelOf(model, false, given, which)) return Done(station, LX_BAD_ARGUMENT, "the model is 5 or 9");
    Failure why;
    station->station.ResetCancel();
    return station->station.OpenEmulator(which, why) ? Done(station, LX_OK) : Done(station, why);
}

LXSTATION_API int32_t LXStationOpenEmulatorWith(LXStation* station, const char* options) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    // An empty string is a valid list of no options; only null is refused.
    if (options == nullptr) return Done(station, LX_BAD_ARGUMENT, "the emulator's options are needed (\"\" for none)");
    std::vector<std::string> words;
    std::istringstream split(options);
    // Options are split on whitespace with no quoting, so no single option can hold a space.
    for (std::string word; split >> word;) words.push_back(word);
    const lxsim::ParsedEmulatorOptions parsed = lxsim::ParseEmulatorOptions(words);
    if (!parsed.ok) return Done(station, LX_BAD_ARGUMENT, "emulator: " + parsed.error);
    Failure why;
    station->station.ResetCancel();
    return station->station.OpenEmulator(parsed.config, why) ? Done(station, LX_OK) : Done(station, why);
}

LXSTATION_API void LXStationClose(LXStation* station) {
    if (station == nullptr) return;
    // The queue stops waiting for room before the stream is stopped, so a Push blocked on a full
    // ring drops its event instead of waiting for a caller who may never pull again.
    station->queue.Stopping();
    station->stream.Stop();
    station->station.Close();
}

LXSTATION_API int32_t LXStationGetInfo(LXStation* station, LXStationInfo* info) {
    if (!Usable(station) || info == nullptr) return LX_BAD_ARGUMENT;
    if (!station->station.IsOpen()) return LX_NO_SENSOR;
    // Built in a local record and copied at the end, so `info` is written whole or not at all.
    LXStationInfo out{};
    out.model = station->station.GetModel() == Model::Lx9 ? LXSTATION_LX9 : LXSTATION_LX5;
    out.pixels = station->station.Pixels();
    out.fullScale = station->station.FullScale();
    std::copy(station->station.Coefficients().begin(), station->station.Coefficients().end(), out.coefficients);
    CopyText(out.name, station->station.Identity().name);
    CopyText(out.serialNumber, station->station.Identity().serialNumber);
    CopyText(out.port, station->station.LineName());
    *info = out;
    return LX_OK;
}

LXSTATION_API int32_t LXStationGetWavelengths(LXStation* station, double* wavelengths, int32_t capacity) {
    // Returns a negative status on failure, otherwise the full axis length even when capacity is
    // smaller. A call with null and 0 therefore asks for the length first.
    if (!Usable(station) || capacity < 0 || (wavelengths == nullptr && capacity > 0)) return -LX_BAD_ARGUMENT;
    if (!station->station.IsOpen()) return -LX_NO_SENSOR;
    const std::vector<double>& axis = station->station.Wavelengths();
    std::copy_n(axis.begin(), std::min<std::size_t>(axis.size(), static_cast<std::size_t>(capacity)), wavelengths);
    return static_cast<int32_t>(axis.size());
}

// Needs no handle, since the limits depend on the model alone; ANY is refused.
LXSTATION_API int32_t LXStationGetLimits(int32_t model, LXStationLimits* limits) {
    bool given = false;
    Model which = Model::Lx5;
    if (limits == nullptr || !ModelOf(model, false, given, which)) return LX_BAD_ARGUMENT;
    const lxstation::ModelLimits& l = lxstation::LimitsOf(which);
    *limits = {{l.exposure.min, l.exposure.max, l.exposure.initial},
               {l.average.min, l.average.max, l.average.initial},
               {l.boxcar.min, l.boxcar.max, l.boxcar.initial}};
    return LX_OK;
}

LXSTATION_API int32_t LXStationSetExposure(LXStation* station, int32_t exposure) {
    return Setting(station, &lxstation::Station::SetExposure, exposure);
}

LXSTATION_API int32_t LXStationSetAverage(LXStation* station, int32_t scans) {
    return Setting(station, &lxstation::Station::SetAverage, scans);
}

LXSTATION_API int32_t LXStationSetBoxcar(LXStation* station, int32_t halfWidth) {
    return Setting(station, &lxstation::Station::SetBoxcar, halfWidth);
}

LXSTATION_API int32_t LXStationSetMode(LXStation* station, int32_t mode) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (mode < LXSTATION_COUNTS || mode > LXSTATION_REFLECTANCE)
        return Done(station, LX_BAD_ARGUMENT, "the mode is 0 (counts) to 3 (reflectance)");
    // Indexed by the C value itself, so this order must follow the C constants from counts to
    // reflectance.
    static const lxstation::Mode MODES[] = {lxstation::Mode::Counts, lxstation::Mode::Transmittance,
                                            lxstation::Mode::Absorbance, lxstation::Mode::Reflectance};
    station->station.SetMode(MODES[mode]);
    return Done(station, LX_OK);
}

LXSTATION_API int32_t LXStationSetRetries(LXStation* station, int32_t retries) {
    return Setting(station, &lxstation::Station::SetRetries, retries);
}

LXSTATION_API int32_t LXStationSetReconnect(LXStation* station, int32_t enabled, int32_t timeoutMs) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    // The time-out is checked only when reconnecting is enabled; turning it off accepts any value.
    if (enabled != 0 && (timeoutMs < 1000 || timeoutMs > 86400000))
        return Done(station, LX_BAD_ARGUMENT, "the reconnect time-out is 1000 to 86400000 ms");
    station->station.SetReconnect(enabled != 0, std::chrono::milliseconds(timeoutMs));
    return Done(station, LX_OK);
}

LXSTATION_API int32_t LXStationTakeDark(LXStation* station) { return Take(station, true); }
LXSTATION_API int32_t LXStationLoadDark(LXStation* station, const char* path) { return Load(station, true, path); }
LXSTATION_API int32_t LXStationSaveDark(LXStation* station, const char* path) { return Save(station, true, path); }
LXSTATION_API int32_t LXStationClearDark(LXStation* station) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    station->station.ClearDark();
    return Done(station, LX_OK);
}
LXSTATION_API int32_t LXStationTakeReference(LXStation* station) { return Take(station, false); }
LXSTATION_API int32_t LXStationLoadReference(LXStation* station, const char* path) {
    return Load(station, false, path);
}
LXSTATION_API int32_t LXStationSaveReference(LXStation* station, const char* path) {
    return Save(station, false, path);
}
LXSTATION_API int32_t LXStationClearReference(LXStation* station) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    station->station.ClearReference();
    return Done(station, LX_OK);
}

LXSTATION_API int32_t LXStationReadSpectrumFile(LXStation* station, const char* path, LXStationSpectrumFile* file) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (path == nullptr || file == nullptr) return Done(station, LX_BAD_ARGUMENT, "a file and room for it are needed");
    lxstation::StoredSpectrum stored;
    std::string error;
    if (!lxstation::ReadStoredSpectrum(path, stored, error)) return Done(station, LX_FILE, error);
    Model model = Model::Lx5;
    // A file with no model line is accepted and reported below as model 0; a named model must be
    // lx5 or lx9.
    if (!stored.model.empty() && !lxstation::ModelNamed(stored.model, model))
        return Done(station, LX_FILE, std::string(path) + " names the model " + stored.model + ", not lx5 or lx9");
    if (stored.values.size() > LXSTATION_MAX_PIXELS)
        return Done(station, LX_FILE,
                    std::string(path) + " holds " + std::to_string(stored.values.size()) + " pixels, more than the " +
                        std::to_string(LXSTATION_MAX_PIXELS) + " a sensor has");
    // The device line is "NAME SERIAL" (or the name alone).
    std::string name = stored.device;
    // Example: device "NAME 1234" with serial "1234" leaves the name "NAME". A device of just "
    // 1234" is kept whole, because the name must be longer than the suffix.
    const std::string suffix = " " + stored.serialNumber;
    if (!stored.serialNumber.empty() && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    // Cleared whole, so array elements past the file's pixels and the tails of the text fields
    // read as 0.
    std::memset(file, 0, sizeof *file);
    file->model = stored.model.empty() ? 0 : model == Model::Lx9 ? LXSTATION_LX9 : LXSTATION_LX5;
    file->pixels = static_cast<int32_t>(stored.values.size());
    file->exposure = stored.exposure;
    file->scans = stored.scans;
    CopyText(file->name, name);
    CopyText(file->serialNumber, stored.serialNumber);
    // Uses the file's own unit first, then the unit of the named model, and leaves it empty when
    // no model was named.
    CopyText(file->exposureUnit, !stored.exposureUnit.empty() ? stored.exposureUnit
                                 : stored.model.empty()       ? std::string()
                                                              : std::string(lxstation::ExposureUnit(model)));
    std::copy(stored.values.begin(), stored.values.end(), file->values);
    std::copy(stored.wavelengths.begin(), stored.wavelengths.end(), file->wavelengths);
    return Done(station, LX_OK);
}

// The caller's record is written only on success, and then in full through ToC.
LXSTATION_API int32_t LXStationAcquire(LXStation* station, LXStationSpectrum* spectrum) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (spectrum == nullptr) return Done(station, LX_BAD_ARGUMENT, "no spectrum to write to");
    station->station.ResetCancel();
    lxstation::Spectrum acquired;
    Failure why;
    if (!station->station.Acquire(acquired, why)) return Done(station, why);
    ToC(acquired, station->station.Wavelengths(), *spectrum);
    return Done(station, LX_OK);
}

LXSTATION_API int32_t LXStationSearchExposure(LXStation* station, int32_t percent, int32_t* exposure) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (exposure == nullptr) return Done(station, LX_BAD_ARGUMENT, "no exposure to write to");
    station->station.ResetCancel();
    Failure why;
    const int found = station->station.SearchExposure(percent, why);
    // SearchExposure returns 0 on failure, so `exposure` is written only on success.
    if (found == 0) return Done(station, why);
    *exposure = found;
    return Done(station, LX_OK);
}

LXSTATION_API int32_t LXStationSetShutter(LXStation* station, int32_t mode) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (mode != 0 && mode != 1) return Done(station, LX_BAD_ARGUMENT, "the shutter mode is 0 or 1");
    station->station.ResetCancel();
    Failure why;
    return station->station.SetShutter(mode, why) ? Done(station, LX_OK) : Done(station, why);
}

LXSTATION_API int32_t LXStationCancel(LXStation* station) {
    // Skips Usable, so a cancel can be asked for while a stream or a long call runs on another
    // thread.
    if (station == nullptr) return LX_BAD_ARGUMENT;
    station->station.Cancel();
    return LX_OK;
}

LXSTATION_API int32_t LXStationSaveCalibration(LXStation* station, const char* path) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (path == nullptr) return Done(station, LX_BAD_ARGUMENT, "no file named");
    lxstation::CalibrationFile current;
    Failure why;
    if (!station->station.CurrentCalibration(current, why)) return Done(station, why);
    std::string error;
    return lxstation::SaveCalibration(path, current, error) ? Done(station, LX_OK) : Done(station, LX_FILE, error);
}

LXSTATION_API int32_t LXStationWriteCalibration(LXStation* station, const char* path, int32_t force) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (path == nullptr) return Done(station, LX_BAD_ARGUMENT, "no file named");
    if (const std::int32_t status = NeedsSensor(station); status != LX_OK) return status;
    lxstation::CalibrationFile wanted;
    std::string error;
    if (!lxstation::LoadCalibration(path, wanted, error)) return Done(station, LX_FILE, error);
    station->station.ResetCancel();
    std::string backup;
    Failure why;
    if (!station->station.WriteCalibration(wanted, force != 0, path, backup, why)) return Done(station, why);
    return Done(station, LX_OK);
}

LXSTATION_API int32_t LXStationLampCalibrate(LXStation* station, const char* lamp, double maxResidualNm,
                                             double maxRmsNm, double searchNm, const char* fittedPath,
                                             LXStationLampFit* out) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (lamp == nullptr || out == nullptr) return Done(station, LX_BAD_ARGUMENT, "no lamp or no record for the fit");
    lxstation::LampFitLimits limits;
    for (const auto& [given, bound, name] :
         {std::tuple<double, double*, const char*>{maxResidualNm, &limits.maxResidualNm, "maxResidualNm"},
          {maxRmsNm, &limits.maxRmsNm, "maxRmsNm"},
          {searchNm, &limits.searchNm, "searchNm"}}) {
        // The test !(given >= 0.0) also catches NaN. Example: maxRmsNm 0.5 replaces the default, 0
        // keeps the default, and -1 or 2000 is refused.
        if (!(given >= 0.0) || !std::isfinite(given) || given > 1000.0)
            return Done(station, LX_BAD_ARGUMENT, std::string(name) + " must be 0 (the default) or nm up to 1000");
        if (given > 0.0) *bound = given;
    }
    // The limits are checked before the sensor, so a bad argument is reported even when no sensor
    // is open.
    if (const std::int32_t status = NeedsSensor(station); status != LX_OK) return status;
    lxspectra::LampLineList list;
    std::string error;
    if (!lxstation::LoadLampLines(lamp, list, error)) return Done(station, LX_FILE, error);
    station->station.ResetCancel();
    lxstation::LampFit fit;
    lxstation::CalibrationFile file;
    Failure why;
    if (!lxstation::CalibrateFromLamp(station->station, list, limits, fit, file, why)) return Done(station, why);
    std::memset(out, 0, sizeof *out);
    out->accepted = fit.accepted ? 1 : 0;
    CopyText(out->reason, fit.reason);
    std::copy(fit.coefficients.begin(), fit.coefficients.end(), out->coefficients);
    std::copy(fit.previous.begin(), fit.previous.end(), out->previous);
    out->rmsNm = fit.rmsNm;
    out->worstNm = fit.worstNm;
    out->peaks = fit.peaks;
    out->listed = fit.listed;
    out->used = fit.used;
    // Lines past LXSTATION_MAX_LAMP_LINES are left out of the record.
    out->lineCount = static_cast<std::int32_t>(std::min<std::size_t>(fit.lines.size(), LXSTATION_MAX_LAMP_LINES));
    for (std::int32_t i = 0; i < out->lineCount; ++i) {
        const lxstation::LampLineFit& line = fit.lines[static_cast<std::size_t>(i)];
        LXStationLampLine& to = out->lines[i];
        to.listedNm = line.listedNm;
        to.pixel = line.pixel;
        to.fittedNm = line.fittedNm;
        to.residualNm = line.residualNm;
        to.height = line.height;
        to.used = line.used ? 1 : 0;
        CopyText(to.note, line.note);
    }
    // The fitted calibration is saved only for an accepted fit and a non-empty path. A rejected
    // fit still returns LX_OK, with accepted 0 and the reason in the record.
    if (fit.accepted && fittedPath != nullptr && *fittedPath != '\0' &&
        !lxstation::SaveCalibration(fittedPath, file, error))
        return Done(station, LX_FILE, error);
    return Done(station, LX_OK);
}

LXSTATION_API int32_t LXStationStreamStart(LXStation* station, int32_t count, double intervalS, double durationS,
                                           int32_t stopOnFailure, const char* seriesCsvPath, const char* jsonlPath,
                                           LXStationEventFn callback, void* user) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (!StreamArguments(count, intervalS, durationS) || callback == nullptr)
        return Done(station, LX_BAD_ARGUMENT,
                    "a stream needs a count of at least 1, seconds from 0 to 86400 and a callback");
    if (const std::int32_t status = NeedsSensor(station); status != LX_OK) return status;
    // The pull queue is reset, so LXStationStreamNext refuses while a callback stream runs.
    // Spectra go into the handle's own `streamed` record.
    station->callback = callback;
    station->user = user;
    station->queue.Reset();
    return StartStream(station, count, intervalS, durationS, stopOnFailure, seriesCsvPath, jsonlPath,
                       Forwarder(station, callback, user, &station->streamed));
}

LXSTATION_API int32_t LXStationStreamBegin(LXStation* station, int32_t count, double intervalS, double durationS,
                                           int32_t stopOnFailure, const char* seriesCsvPath, const char* jsonlPath,
                                           int32_t kinds) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (!StreamArguments(count, intervalS, durationS))
        return Done(station, LX_BAD_ARGUMENT, "a stream needs a count of at least 1 and seconds from 0 to 86400");
    if (const std::int32_t status = NeedsSensor(station); status != LX_OK) return status;
    station->callback = nullptr;
    station->user = nullptr;
    // The ring is ready before the stream starts, so its first event finds room. The cancel flag
    // lets a Push that is waiting for room give up once a cancel is asked for.
    station->queue.Begin(kinds, station->station.CancelFlag());
    const std::int32_t status =
        StartStream(station, count, intervalS, durationS, stopOnFailure, seriesCsvPath, jsonlPath,
                    [station](const lxstation::Event& e) { station->queue.Push(e, station->station.Wavelengths()); });
    // A stream that did not start leaves nothing to take.
    if (status != LX_OK) station->queue.Reset();
    return status;
}

LXSTATION_API int32_t LXStationStreamNext(LXStation* station, LXStationEvent* event, int32_t timeoutMs) {
    // No Usable check, because this is called while the stream runs and Usable refuses that. The
    // wait is bounded to a day.
    if (station == nullptr || event == nullptr || timeoutMs < 0 || timeoutMs > 86400000) return LX_BAD_ARGUMENT;
    return station->queue.Next(*event, timeoutMs);
}

LXSTATION_API int32_t LXStationStreamStop(LXStation* station) {
    if (station == nullptr) return LX_BAD_ARGUMENT;
    // Whether there is an outcome to record is judged before anything is stopped.
    const bool ran = station->stream.Running() || station->stream.Finished();
    station->queue.Stopping();
    station->stream.Stop();
    if (!ran) return LX_OK;
    std::string reason;
    const std::int32_t status = StreamOutcome(station, reason);
    // The outcome goes to the last error, while the return value is LX_OK once the stream is
    // stopped; LXStationStreamOutcome returns the outcome directly.
    Done(station, status, reason);
    return LX_OK;
}

LXSTATION_API int32_t LXStationStreamRunning(LXStation* station) {
    return station != nullptr && station->stream.Running() ? 1 : 0;
}

LXSTATION_API int32_t LXStationStreamOutcome(LXStation* station, char* text, int32_t capacity) {
    if (station == nullptr) return LX_BAD_ARGUMENT;
    std::string reason;
    const std::int32_t status = StreamOutcome(station, reason);
    CopyText(text, capacity, reason);
    return status;
}

LXSTATION_API int32_t LXStationSetEventCallback(LXStation* station, LXStationEventFn callback, void* user,
                                                int32_t kinds) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    // A null callback, or no known kind bit, removes the handler instead of keeping one that would
    // forward nothing.
    if (callback == nullptr || (kinds & LXSTATION_EVENTS_ALL) == 0) {
        station->station.SetEventHandler({});
        return Done(station, LX_OK);
    }
    // A lone call's spectrum is the caller's: only the stream hands one over.
    // The kinds not asked for stop here, so that a caller for whom each call
    // is dear (an interpreter) pays for none of them.
    auto forward = Forwarder(station, callback, user, nullptr);
    station->station.SetEventHandler([forward, kinds](const lxstation::Event& e) {
        // Uses the same bit test as the queue, but unlike the queue, no end event is passed
        // through unless its kind was asked for.
        if ((kinds >> static_cast<int>(e.kind)) & 1) forward(e);
    });
    return Done(station, LX_OK);
}

LXSTATION_API int32_t LXStationLastError(LXStation* station, char* text, int32_t capacity) {
    if (station == nullptr) return LX_BAD_ARGUMENT;
    CopyText(text, capacity, station->lastReason);
    // Returns the status of the handle's last recorded call, with its reason cut to capacity.
    return station->lastStatus;
}

LXSTATION_API const char* LXStationStatusText(int32_t status) { return lx::StatusText(status); }

LXSTATION_API int32_t LXStationGetVersion(void) { return lx::VERSION_NUMBER; }

// Only the axis and the laser change; grid and bands are kept from the current setting.
LXSTATION_API int32_t LXStationSetAxis(LXStation* station, int32_t axis, double laserNm) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    lxstation::OutputAxis output = station->station.GetOutputAxis();
    if (axis == LXSTATION_AXIS_WAVELENGTH)
        output.axis = lxstation::Axis::Wavelength;
    else if (axis == LXSTATION_AXIS_WAVENUMBER)
        output.axis = lxstation::Axis::Wavenumber;
    else if (axis == LXSTATION_AXIS_RAMAN_SHIFT)
        output.axis = lxstation::Axis::RamanShift;
    else
        return Done(station, LX_BAD_ARGUMENT, "the axis is 1 (wavelength), 2 (wavenumber) or 3 (Raman shift)");
    output.laserNm = laserNm;
    return OutputSetting(station, output);
}

LXSTATION_API int32_t LXStationSetGrid(LXStation* station, double start, double stop, double step) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    lxstation::OutputAxis output = station->station.GetOutputAxis();
    // A step of 0 turns the grid off, though start and stop are still stored.
    output.grid = step != 0;
    output.start = start;
    output.stop = stop;
    output.step = step;
    return OutputSetting(station, output);
}

LXSTATION_API int32_t LXStationSetBands(LXStation* station, const LXStationBand* bands, int32_t count) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (count < 0 || count > LXSTATION_MAX_BANDS || (bands == nullptr && count > 0))
        return Done(station, LX_BAD_ARGUMENT, "0 to 64 bands are taken");
    lxstation::OutputAxis output = station->station.GetOutputAxis();
    output.bands.clear();
    // Any non-zero mean flag counts as true.
    for (int32_t i = 0; i < count; ++i) output.bands.push_back({bands[i].start, bands[i].stop, bands[i].mean != 0});
    return OutputSetting(station, output);
}

LXSTATION_API int32_t LXStationPresent(LXStation* station, const LXStationSpectrum* spectrum, double* points,
                                       double* values, int32_t capacity) {
    std::vector<double> wavelengths, pixelValues, shown, bands;
    // Negative on failure, otherwise the number of shown points, which may exceed capacity; null
    // arrays with capacity 0 ask for the size.
    if (station == nullptr || capacity < 0 || !SpectrumOf(spectrum, wavelengths, pixelValues)) return -LX_BAD_ARGUMENT;
    // No Usable or sensor check, because the record carries its own wavelengths; this works on a
    // record read from a file, or while a stream runs.
    const lxstation::OutputAxis& output = station->station.GetOutputAxis();
    lxstation::Present(output, wavelengths, pixelValues, shown, bands);
    const std::vector<double> axis = lxstation::OutputPoints(output, wavelengths);
    const std::size_t n = std::min<std::size_t>(shown.size(), static_cast<std::size_t>(capacity));
    // The points are also limited by the axis length, in case it is shorter than the shown values.
    if (points != nullptr) std::copy_n(axis.begin(), std::min(n, axis.size()), points);
    if (values != nullptr) std::copy_n(shown.begin(), n, values);
    return static_cast<int32_t>(shown.size());
}

LXSTATION_API int32_t LXStationGetBandValues(LXStation* station, const LXStationSpectrum* spectrum, double* out,
                                             int32_t capacity) {
    std::vector<double> wavelengths, pixelValues, shown, bands;
    if (station == nullptr || capacity < 0 || (out == nullptr && capacity > 0) ||
        !SpectrumOf(spectrum, wavelengths, pixelValues))
        return -LX_BAD_ARGUMENT;
    lxstation::Present(station->station.GetOutputAxis(), wavelengths, pixelValues, shown, bands);
    // Returns the full band count even when capacity is smaller.
    std::copy_n(bands.begin(), std::min<std::size_t>(bands.size(), static_cast<std::size_t>(capacity)), out);
    return static_cast<int32_t>(bands.size());
}

LXSTATION_API int32_t LXStationLoadNonlinearity(LXStation* station, const char* path) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (const std::int32_t status = NeedsSensor(station); status != LX_OK) return status;
    // A null or empty path clears the correction instead of loading one.
    if (path == nullptr || path[0] == '\0') {
        station->station.ClearNonlinearity();
        return Done(station, LX_OK);
    }
    lxstation::NonlinearityFile file;
    std::string error;
    if (!lxstation::LoadNonlinearity(path, file, error)) return Done(station, LX_FILE, error);
    // A file that loads but does not suit the open sensor gives LX_OTHER_SENSOR; one that cannot
    // be read gives LX_FILE.
    return station->station.SetNonlinearity(file, error) ? Done(station, LX_OK) : Done(station, LX_OTHER_SENSOR, error);
}

LXSTATION_API int32_t LXStationLoadResponse(LXStation* station, const char* path) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (const std::int32_t status = NeedsSensor(station); status != LX_OK) return status;
    if (path == nullptr || path[0] == '\0') {
        station->station.ClearResponse();
        return Done(station, LX_OK);
    }
    lxstation::ResponseFile file;
    std::string error;
    if (!lxstation::LoadResponse(path, file, error)) return Done(station, LX_FILE, error);
    if (!station->station.SetResponse(file, error))
        return Done(station, error.find(" is for ") != std::string::npos ? LX_OTHER_SENSOR : LX_FILE, error);
    return Done(station, LX_OK);
}

LXSTATION_API int32_t LXStationSaveResponse(LXStation* station, const char* path, double temperatureK,
                                            const char* lampPath) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (path == nullptr) return Done(station, LX_BAD_ARGUMENT, "no file named");
    if (const std::int32_t status = NeedsSensor(station); status != LX_OK) return status;
    std::vector<std::pair<double, double>> certified;
    std::string error;
    // The certified lamp file is optional; with no path, TakeResponse gets an empty list.
    if (lampPath != nullptr && lampPath[0] != '\0' && !lxstation::ReadCertifiedLamp(lampPath, certified, error))
        return Done(station, LX_FILE, error);
    station->station.ResetCancel();
    lxstation::ResponseFile made;
    Failure why;
    if (!station->station.TakeResponse(temperatureK, certified, made, why)) return Done(station, why);
    return lxstation::SaveResponse(path, made, error) ? Done(station, LX_OK) : Done(station, LX_FILE, error);
}

LXSTATION_API int32_t LXStationWriteSpectrumFile(LXStation* station, int32_t format, const char* path,
                                                 const double* values, int32_t count, int64_t utcMs) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (format != LXSTATION_FILE_JCAMP && format != LXSTATION_FILE_SPC)
        return Done(station, LX_BAD_ARGUMENT, "the format is 1 (JCAMP-DX) or 2 (SPC)");
    if (path == nullptr) return Done(station, LX_BAD_ARGUMENT, "no file named");
    if (const std::int32_t status = NeedsSensor(station); status != LX_OK) return status;
    std::vector<double> shown;
    // Shown has already recorded the reason on the handle.
    if (!Shown(station, values, count, shown)) return LX_BAD_ARGUMENT;
    std::string error;
    const bool ok = lxstation::WriteSpectrumFile(
        format == LXSTATION_FILE_JCAMP ? lxstation::SpectrumFormat::Jcamp : lxstation::SpectrumFormat::Spc, path,
        lxstation::FileMetadata(station->station, UtcOf(utcMs)),
        lxstation::OutputPoints(station->station.GetOutputAxis(), station->station.Wavelengths()), shown, error);
    return ok ? Done(station, LX_OK) : Done(station, LX_FILE, error);
}

LXSTATION_API int32_t LXStationHdf5Open(LXStation* station, const char* path) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (path == nullptr || path[0] == '\0') return Done(station, LX_BAD_ARGUMENT, "no file named");
    if (const std::int32_t status = NeedsSensor(station); status != LX_OK) return status;
    // The writer replaces the handle's only after Create succeeds, so a failed open leaves any
    // file already open in place.
    auto writer = std::make_unique<lxfiles::Hdf5SeriesWriter>();
    std::string error;
    if (!writer->Create(path, lxstation::FileMetadata(station->station, std::chrono::system_clock::now()),
                        lxstation::OutputPoints(station->station.GetOutputAxis(), station->station.Wavelengths()),
                        error))
        return Done(station, LX_FILE, error);
    station->hdf5 = std::move(writer);
    return Done(station, LX_OK);
}

LXSTATION_API int32_t LXStationHdf5Append(LXStation* station, const double* values, int32_t count, int64_t utcMs) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (!station->hdf5) return Done(station, LX_BAD_ARGUMENT, "no HDF5 file is open");
    if (const std::int32_t status = NeedsSensor(station); status != LX_OK) return status;
    std::vector<double> shown;
    if (!Shown(station, values, count, shown)) return LX_BAD_ARGUMENT;
    std::string error;
    return station->hdf5->Append(shown, UtcOf(utcMs), error) ? Done(station, LX_OK) : Done(station, LX_FILE, error);
}

LXSTATION_API int32_t LXStationHdf5Gap(LXStation* station, int64_t utcMs, const char* reason) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (!station->hdf5) return Done(station, LX_BAD_ARGUMENT, "no HDF5 file is open");
    std::string error;
    // A null reason is written as an empty one.
    return station->hdf5->AppendGap(UtcOf(utcMs), reason != nullptr ? reason : "", error)
               ? Done(station, LX_OK)
               : Done(station, LX_FILE, error);
}

LXSTATION_API int32_t LXStationHdf5Close(LXStation* station) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    if (!station->hdf5) return Done(station, LX_OK);
    std::string error;
    const bool ok = station->hdf5->Close(error);
    // Dropped even when Close fails, so no file stays open and a failed close is not retried.
    station->hdf5.reset();
    return ok ? Done(station, LX_OK) : Done(station, LX_FILE, error);
}

LXSTATION_API int32_t LXStationSetSeriesHdf5(LXStation* station, const char* path) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    // Null or empty means no HDF5 series. The path is checked with the other output files when the
    // next stream starts.
    station->seriesHdf5 = path != nullptr ? path : "";
    return Done(station, LX_OK);
}

}  // extern "C"

// Dark and reference as bytes in memory.
namespace {

// No spectrum file comes near this: 2048 pixels of rows under 40 bytes.
constexpr std::int32_t MAX_STORED_BYTES = 16 << 20;

std::int32_t LoadBytes(LXStation* h, bool dark, const char* data, std::int32_t size, const char* name) {
    if (!Usable(h)) return LX_BAD_ARGUMENT;
    // MAX_STORED_BYTES is 16 << 20, which is 16,777,216 bytes. Null data is allowed only with size
    // 0, which loads an empty text.
    if ((data == nullptr && size != 0) || size < 0 || size > MAX_STORED_BYTES)
        return Done(h, LX_BAD_ARGUMENT, "the file must be 0 to 16 MiB");
    if (const std::int32_t status = NeedsSensor(h); status != LX_OK) return status;
    // Built with an explicit length, so the bytes need no terminating zero and may themselves hold
    // zeros.
    const std::string text(data != nullptr ? data : "", static_cast<std::size_t>(size));
    const std::string label = name != nullptr && *name != '\0' ? name : "the file";
    std::string error;
    const bool ok =
        dark ? h->station.LoadDarkText(text, label, error) : h->station.LoadReferenceText(text, label, error);
    return ok ? Done(h, LX_OK) : Done(h, LX_FILE, error);
}

std::int32_t SaveBytes(LXStation* h, bool dark, char* data, std::int32_t capacity) {
    if (!Usable(h)) return -LX_BAD_ARGUMENT;
    // Failures are returned negated, because the sizes returned on success are never negative.
    if (capacity < 0 || (data == nullptr && capacity != 0)) return -Done(h, LX_BAD_ARGUMENT);
    if (const std::int32_t status = NeedsSensor(h); status != LX_OK) return -status;
    const lxstation::StoredSpectrum* stored = dark ? h->station.Dark() : h->station.Reference();
    if (stored == nullptr) return -Done(h, LX_BAD_ARGUMENT, dark ? "no dark is held" : "no reference is held");
    const std::string text = h->station.StoredText(*stored);
    // No terminating zero is written; the caller goes by the returned length.
    std::copy_n(text.begin(), std::min(text.size(), static_cast<std::size_t>(capacity)), data);
    Done(h, LX_OK);
    // Returns the full length even when capacity was smaller, so a first call with capacity 0
    // gives the size to allocate.
    return static_cast<std::int32_t>(text.size());
}

}  // namespace

LXSTATION_API int32_t LXStationLoadDarkBytes(LXStation* station, const char* data, int32_t size, const char* name) {
    return LoadBytes(station, true, data, size, name);
}
LXSTATION_API int32_t LXStationSaveDarkBytes(LXStation* station, char* data, int32_t capacity) {
    return SaveBytes(station, true, data, capacity);
}
LXSTATION_API int32_t LXStationLoadReferenceBytes(LXStation* station, const char* data, int32_t size,
                                                  const char* name) {
    return LoadBytes(station, false, data, size, name);
}
LXSTATION_API int32_t LXStationSaveReferenceBytes(LXStation* station, char* data, int32_t capacity) {
    return SaveBytes(station, false, data, capacity);
}

LXSTATION_API int32_t LXStationSetOpenWait(LXStation* station, int32_t waitMs) {
    if (!Usable(station)) return LX_BAD_ARGUMENT;
    // 0 makes later opens try once without waiting, as OpenWith chooses.
    if (waitMs < 0 || waitMs > 86400000) return Done(station, LX_BAD_ARGUMENT, "the wait must be 0 to 86400000 ms");
    station->openWaitMs = waitMs;
    return Done(station, LX_OK);
}
