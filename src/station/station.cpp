/*
 * Drives one spectrometer over a serial or emulated line for a front end. Opening finds and
 * identifies the sensor; after that, acquisitions, the exposure search, and the shutter and
 * calibration commands make driver calls with retries, reconnection and cancellation, and each
 * step is reported through Emit as the Event kinds of spectrum.h. Station keeps the open line and
 * sensor, their identity and wavelength coefficients, and the settings and stored spectra that
 * each Acquire applies through ProcessCorrected. An Open must succeed before any driver command,
 * while setters are checked against the model last opened. Cancel uses only atomics, so it can run
 * beside a call in progress.
 */
#include "station/station.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "station/emulator_line.h"
#include "station/identify.h"
#include "station/csv_output.h"
#include "station/probe.h"
#include "station/reconnect.h"
#include "station/series_output.h"

namespace lxstation {
namespace {

// Room for every sample either driver can deliver.
constexpr std::size_t MAX_SAMPLES = 2048;

// The article is fixed, because this helper serves only the model labels in OpenOn's refusal text.
std::string Article(const std::string& label) { return "an " + label; }

}  // namespace

// Idle leaves the switch for the shared return, so a value outside the enumeration also reads as
// "idle".
const char* StateName(State state) {
    switch (state) {
        case State::Opening:
            return "opening";
        case State::Searching:
            return "searching";
        case State::Acquiring:
            return "acquiring";
        case State::Waiting:
            return "waiting";
        case State::Reconnecting:
            return "reconnecting";
        case State::Idle:
            break;
    }
    return "idle";
}

// A null clock falls back to lx::SteadyClock(). Lines, sensors and every wait below read time
// through clock_.
Station::Station(lx::Clock* clock) : clock_(clock != nullptr ? clock : &lx::SteadyClock()) {}

// Closing releases the sensor before the line it talks over.
Station::~Station() { Close(); }

// The swap keeps Cancel from touching a sensor that is being destroyed. First the cancel target is
// unpublished. Then the loop waits until no Cancel that may have loaded the old pointer is still
// inside its call, and only after that is the old sensor replaced. The new sensor gets the
// station's clock before it is published.
void Station::SetSensor(std::unique_ptr<Sensor> next) {
    cancelTarget_.store(nullptr);
    while (cancelling_.load() != 0) std::this_thread::yield();
    sensor_ = std::move(next);
    if (sensor_) sensor_->UseClock(clock_);
    cancelTarget_.store(sensor_.get());
}

// The flag is set before the sensor is reached, so a Cancel that lands while SetSensor has the
// target unpublished still stops the loops and line reads that poll cancel_. The counter brackets
// the use of the target so that SetSensor can wait it out.
void Station::Cancel() {
    cancel_.store(true);
    cancelling_.fetch_add(1);
    if (Sensor* sensor = cancelTarget_.load()) sensor->Cancel();
    cancelling_.fetch_sub(1);
}

void Station::EmitState(State state, int index, const std::string& text, int scan, int scans) const {
    Event event;
    event.kind = EventKind::State;
    event.state = state;
    event.index = index;
    event.text = text;
    event.scan = scan;
    event.scans = scans;
    Emit(event);
}

// Retry events carry the failed attempt's number and the driver status with its reason. Index 0 is
// used for opening, the exposure search, and the shutter and calibration commands.
void Station::EmitRetry(int index, int attempt, const Failure& why) const {
    Event event;
    event.kind = EventKind::Retry;
    event.index = index;
    event.attempt = attempt;
    event.status = why.status;
    event.text = why.reason;
    Emit(event);
}

// Every line that OpenOn keeps gets the station's clock, a stop test that reads cancel_, and the
// request observer for what is written.
void Station::PrepareLine(Line& line) {
    line.SetClock(clock_);
    line.shouldStop = [this] { return cancel_.load(); };
    line.onWrite = requestObserver_;
}

// An empty port means the sensor is wanted by serial number alone and is searched for across
// ports. Otherwise each way the port can fail to open maps to its own status, and the line reaches
// OpenOn only once it is open. Close runs first, so even a failed open leaves the station closed.
bool Station::Open(const OpenRequest& request, Failure& why) {
    Close();
    if (request.port.empty()) return OpenBySerialNumber(request, why);
    auto line = std::make_unique<SerialLine>();
    std::string message;
    switch (line->Open(request.port, request.baud, message)) {
        case OpenResult::Ok:
            break;
        case OpenResult::Missing:
            why = {LX_PORT_MISSING, message, true};
            return false;
        case OpenResult::Busy:
            why = {LX_PORT_BUSY, message, true};
            return false;
        case OpenResult::Failed:
            why = {LX_PORT_FAILED, message, true};
            return false;
    }
    return OpenOn(std::move(line), request, why);
}

bool Station::OpenLine(std::unique_ptr<Line> line, const OpenRequest& request, Failure& why) {
    Close();
    return OpenOn(std::move(line), request, why);
}

bool Station::OpenEmulator(Model model, Failure& why) {
    lxsim::EmulatorConfig config;
    // Any model other than Lx9 gets the LX5 protocol.
    config.protocol = model == Model::Lx9 ? lxsim::Protocol::Lx9 : lxsim::Protocol::Lx5;
    return OpenEmulator(config, why);
}

bool Station::OpenEmulator(const lxsim::EmulatorConfig& config, Failure& why) {
    OpenRequest request;
    // The model is marked as given because the emulator's protocol fixes it, so identification
    // need not guess. The emulated line runs on the station's clock.
    request.modelGiven = true;
    request.model = config.protocol == lxsim::Protocol::Lx9 ? Model::Lx9 : Model::Lx5;
    request.baud = config.baud;
    return OpenLine(std::make_unique<EmulatorLine>(config, *clock_), request, why);
}

// Probes each port, taking those listed in the request or, when none are listed, every port
// ListPorts reports, and stops at the first whose answer carries the wanted serial number. That
// port is then opened through Open with its model fixed, so identification runs again on it. Ports
// that do not answer as a sensor are skipped silently; sensors with other serial numbers are
// gathered into the refusal as "; found <model> <device> on <port>, ...".
bool Station::OpenBySerialNumber(const OpenRequest& request, Failure& why) {
    std::vector<std::string> ports = request.ports;
    if (ports.empty())
        for (const ListedPort& listed : ListPorts()) ports.push_back(listed.port);
    std::string others;
    for (const std::string& port : ports) {
        if (CancelRequested()) {
            why = {LX_CANCELLED, "cancelled", false};
            return false;
        }
        const ProbeResult probed =
            Probe(port, request.baud, request.modelGiven ? &request.model : nullptr, [this] { return cancel_.load(); });
        if (probed.kind != ProbeResult::Kind::Found) continue;
        if (probed.serialNumber == request.serialNumber) {
            OpenRequest found = request;
            found.port = port;
            found.modelGiven = true;
            found.model = probed.model;
            // The port is now set, so this Open cannot come back into the search.
            return Open(found, why);
        }
        others += (others.empty() ? "; found " : ", ") + std::string(ModelLabel(probed.model)) + " " +
                  DeviceLabel(probed.name, probed.serialNumber) + " on " + port;
    }
    // For example, with two ports and no sensor on either, the text ends "answered on 2 port(s)".
    why = {LX_NOT_FOUND,
           "no sensor with serial number " + request.serialNumber + " answered on " +
               (ports.empty() ? std::string("any port (none found)") : std::to_string(ports.size()) + " port(s)") +
               others,
           others.empty()};
    return false;
}

// The line is prepared and stored before Identify, so the cancel test, the observer and the clock
// already apply during identification. The late-reply and reconnect state belonged to the previous
// line and is cleared.
bool Station::OpenOn(std::unique_ptr<Line> line, const OpenRequest& request, Failure& why) {
    PrepareLine(*line);
    line_ = std::move(line);
    baud_ = request.baud;
    lateReplyEndMs_ = 0;
    awaitingReturn_ = false;
    EmitState(State::Opening, 0, line_->Name());
    IdentifyOptions options;
    options.modelGiven = request.modelGiven;
    options.model = request.model;
    options.retries = retries_;
    options.clock = clock_;
    // Retries during identification are reported with index 0, and they use the configured retry
    // count.
    options.onRetry = [this](int attempt, const Failure& failure) { EmitRetry(0, attempt, failure); };
    options.cancelled = [this] { return cancel_.load(); };
    options.sink = sink_;
    Identified found = Identify(*line_, options);
    // Every refusal after this point goes through giveUp, which closes and drops the line, so a
    // failed OpenOn leaves no line open.
    auto giveUp = [&](const Failure& failure) {
        why = failure;
        line_->Close();
        line_.reset();
        return false;
    };
    if (!found.sensor) {
        Failure failure = found.failure;
        // A cancel or a lost line keeps its own reason. Any other failure is reworded as the
        // device not answering as the expected model, with a hint about port, rate and power when
        // no byte came back.
        if (failure.status != LX_CANCELLED && failure.status != LX_LINE_GONE) {
            const std::string as = request.modelGiven ? Article(ModelLabel(request.model)) : "an LX5 or LX9";
            failure.reason = "the device on " + line_->Name() + " does not answer as " + as + ": " + failure.reason;
            if (failure.nothingAnswered)
                failure.reason += "; check the port, the line rate and that the sensor has power";
        }
        return giveUp(failure);
    }
    const SensorIdentity who = IdentityOf(found.info);
    // A serial number in the request must match, while an empty one accepts any sensor. A mismatch
    // is refused with the number found, or "(none)".
    if (!request.serialNumber.empty() && who.serialNumber != request.serialNumber)
        return giveUp({LX_OTHER_SENSOR,
                       "the sensor on " + line_->Name() + " has serial number " +
                           (who.serialNumber.empty() ? std::string("(none)") : who.serialNumber) + ", not " +
                           request.serialNumber,
                       false});
    model_ = found.model;
    info_ = found.info;
    identity_ = who;
    SetSensor(std::move(found.sensor));
    double a[4] = {};
    // The four coefficients are copied only when the sensor reports them; otherwise coefficients_
    // keeps what it held before. wavelengths_ is then computed from coefficients_ for this
    // sensor's pixel count.
    if (sensor_->Coefficients(a)) std::copy(a, a + 4, coefficients_.begin());
    wavelengths_ = lxstation::Wavelengths(coefficients_, identity_.pixels);
    // The buffer is sized for the larger driver, not for this sensor's pixel count.
    buffer_.assign(MAX_SAMPLES, 0);
    openedAt_ = UtcTimestamp();
    const Range& exposure = LimitsOf(model_).exposure;
    // An exposure set earlier, for instance on another model, survives the open when it lies
    // within this model's range; otherwise the model's initial exposure replaces it.
    if (exposure_ < exposure.min || exposure_ > exposure.max) exposure_ = exposure.initial;
    // A new sensor starts with the shutter not recorded as closed, so Reconnect will not re-send
    // mode 0.
    shutterClosed_ = false;
    return true;
}

bool Station::OpenWaiting(const OpenRequest& request, std::chrono::milliseconds wait, Failure& why) {
    const std::string where =
        !request.port.empty() ? request.port : "any port (serial number " + request.serialNumber + ")";
    // where only names the target in the timeout text.
    return AwaitOpen([&](Failure& failure) { return Open(request, failure); }, where, wait, why);
}

// Calls tryOpen until it succeeds, hits a failure that waiting cannot mend, is cancelled, or runs
// out of time. Tries are spaced OPEN_WAIT_POLL apart counted from the start, not from the end of
// each try, so a quickly failing try waits out the rest of its slot.
bool Station::AwaitOpen(const std::function<bool(Failure&)>& tryOpen, const std::string& where,
                        std::chrono::milliseconds wait, Failure& why) {
    TickWaitClock clock(*clock_);
    const WaitClock::TimePoint start = clock.Now();
    const WaitClock::TimePoint last = start + wait;
    WaitClock::TimePoint next = start;
    const auto cancelled = [&] {
        if (!CancelRequested()) return false;
        why = {LX_CANCELLED, "cancelled", false};
        return true;
    };
    for (int tries = 1;; ++tries) {
        if (cancelled()) return false;
        Failure failure;
        if (tryOpen(failure)) return true;
        // Waiting cannot mend these; a cancel during the try ends it too.
        if (failure.status == LX_OTHER_SENSOR || failure.status == LX_BAD_ARGUMENT || failure.status == LX_CANCELLED ||
            cancelled()) {
            why = failure;
            return false;
        }
        next += OPEN_WAIT_POLL;
        if (next < clock.Now()) next = clock.Now();  // a slow try: the next one at once
        // The deadline test comes before the pause. A try whose next slot would fall after start +
        // wait is the last one, and its failure is returned together with the number of tries.
        if (next > last) {
            char seconds[32];
            // The wait is printed in seconds: 2500 ms prints as "2.5" and 5000 ms as "5".
            std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(wait.count()) / 1000.0);
            why = failure;
            why.reason = "no sensor opened on " + where + " within " + seconds + " s (" + std::to_string(tries) +
                         (tries == 1 ? " try): " : " tries): ") + failure.reason;
            return false;
        }
        // A retry is reported only when another try is certain to follow.
        EmitRetry(0, tries, failure);
        // Sleeps in short steps, so that a cancel ends the wait at once.
        while (clock.Now() < next) {
            if (cancelled()) return false;
            clock.SleepUntil(std::min(next, clock.Now() + std::chrono::milliseconds(20)));
        }
    }
}

// The sensor is dropped first, through SetSensor so that any Cancel in flight is waited out, and
// then the line is closed. Settings, stored spectra, the identity and the coefficients stay as
// they were.
void Station::Close() {
    lateReplyEndMs_ = 0;
    SetSensor(nullptr);
    if (line_) line_->Close();
    line_.reset();
    shutterClosed_ = false;
    awaitingReturn_ = false;
}

bool Station::SetExposure(int exposure, std::string& error) {
    // The refusal text comes from the limits of model_, the model last opened. An empty text
    // accepts the value.
    error = RefusalText(model_, Setting::Exposure, exposure);
    if (!error.empty()) return false;
    exposure_ = exposure;
    return true;
}

bool Station::SetAverage(int scans, std::string& error) {
    error = RefusalText(model_, Setting::Average, scans);
    if (!error.empty()) return false;
    average_ = scans;
    return true;
}

bool Station::SetBoxcar(int halfWidth, std::string& error) {
    error = RefusalText(model_, Setting::Boxcar, halfWidth);
    if (!error.empty()) return false;
    boxcar_ = halfWidth;
    return true;
}

bool Station::SetRetries(int retries, std::string& error) {
    // Retries are the extra driver calls allowed after a failing one, from 0 to MAX_RETRIES.
    if (retries < 0 || retries > MAX_RETRIES) {
        error = "retries " + std::to_string(retries) + " is outside the range of 0 to " + std::to_string(MAX_RETRIES);
        return false;
    }
    retries_ = retries;
    return true;
}

// The timeout bounds each Reconnect's wait for the sensor to come back.
void Station::SetReconnect(bool enabled, std::chrono::milliseconds timeout) {
    reconnect_ = enabled;
    reconnectTimeout_ = timeout;
}

bool Station::SetStored(StoredSpectrum& slot, const StoredSpectrum& given, std::string& error) {
    // While a sensor is open, the spectrum must match this model, sensor name, serial number and
    // pixel count. While closed, any spectrum is put into the slot unchecked.
    if (IsOpen()) {
        error = StoredMismatch(given, ModelName(model_), identity_.name, identity_.serialNumber, Pixels());
        if (!error.empty()) return false;
    }
    slot = given;
    return true;
}

bool Station::LoadDark(const std::string& path, std::string& error) {
    StoredSpectrum stored;
    // A failed read stops before SetDark, which leaves the current dark in place.
    return ReadStoredSpectrum(path, stored, error) && SetDark(stored, error);
}

bool Station::LoadReference(const std::string& path, std::string& error) {
    StoredSpectrum stored;
    return ReadStoredSpectrum(path, stored, error) && SetReference(stored, error);
}

bool Station::LoadDarkText(const std::string& text, const std::string& name, std::string& error) {
    StoredSpectrum stored;
    return ReadStoredSpectrumText(text, name, stored, error) && SetDark(stored, error);
}

bool Station::LoadReferenceText(const std::string& text, const std::string& name, std::string& error) {
    StoredSpectrum stored;
    return ReadStoredSpectrumText(text, name, stored, error) && SetReference(stored, error);
}

std::string Station::StoredText(const StoredSpectrum& stored) const {
    Capture sensor = Header();
    // Stored values are per pixel even when the output axis is a grid, so the file's axis is too.
    sensor.wavelengths = wavelengths_;  // per pixel, whatever the output axis
    return StoredSpectrumText(sensor, stored);
}

bool Station::TakeStored(StoredSpectrum& stored, Failure& why) {
    // Raw counts at the current exposure, averaging and boxcar: neither the
    // dark nor a ratio nor a correction goes into a dark or a reference.
    const Mode mode = mode_;
    StoredSpectrum dark = dark_;
    NonlinearityFile nonlinearity = std::move(nonlinearity_);
    std::vector<double> response = std::move(responseOnAxis_);
    mode_ = Mode::Counts;
    dark_ = StoredSpectrum{};
    nonlinearity_ = NonlinearityFile{};
    responseOnAxis_.clear();
    Spectrum spectrum;
    const bool ok = Acquire(spectrum, why);
    mode_ = mode;
    dark_ = std::move(dark);
    nonlinearity_ = std::move(nonlinearity);
    responseOnAxis_ = std::move(response);
    if (!ok) return false;
    // The lit-dark check runs only when the caller passed the station's own dark slot, that is,
    // when a dark is being taken.
    if (&stored == &dark_) {
        const std::string lit = LitDarkWarning(spectrum.values, FullScale());
        if (!lit.empty()) {
            Event warning;
            warning.kind = EventKind::Warning;
            warning.text = lit;
            Emit(warning);
        }
    }
    // The stored spectrum records the exposure, averaging and boxcar it was taken with, and its
    // path names the time it was taken.
    stored.date = UtcTimestamp();
    stored.path = "taken " + stored.date;
    stored.device = Label();
    stored.model = ModelName(model_);
    stored.serialNumber = identity_.serialNumber;
    stored.exposure = exposure_;
    stored.scans = average_;
    stored.boxcar = boxcar_;
    // It counts as saturated if any averaged scan had a pixel at full scale.
    stored.saturated = spectrum.saturatedScans > 0;
    stored.values = std::move(spectrum.values);
    return true;
}

bool Station::SetNonlinearity(const NonlinearityFile& file, std::string& error) {
    // An open sensor is needed because the file's owner is checked against its model and serial
    // number.
    if (!IsOpen()) {
        error = "no sensor is open";
        return false;
    }
    error = OwnerMismatch(file.path, file.owner, model_, identity_.serialNumber);
    if (!error.empty()) return false;
    nonlinearity_ = file;
    return true;
}

bool Station::SetResponse(const ResponseFile& file, std::string& error) {
    if (!IsOpen()) {
        error = "no sensor is open";
        return false;
    }
    error = OwnerMismatch(file.path, file.owner, model_, identity_.serialNumber);
    if (!error.empty()) return false;
    // The response is resampled onto the current per-pixel wavelengths. It is refused when no
    // positive value falls within them.
    std::vector<double> onAxis = ResponseOnAxis(file, wavelengths_);
    if (std::none_of(onAxis.begin(), onAxis.end(), [](double v) { return v > 0; })) {
        error = file.path + " has no response within the sensor's wavelengths";
        return false;
    }
    response_ = file;
    responseOnAxis_ = std::move(onAxis);
    return true;
}

// Derives a response from a lamp. LampValues gives the lamp's expected values at each pixel from
// its temperature and certified points, the acquisition gives the lamp's counts, and LXSResponse
// relates the two pixel by pixel.
bool Station::TakeResponse(double temperatureK, const std::vector<std::pair<double, double>>& certified,
                           ResponseFile& out, Failure& why) {
    if (!sensor_) {
        why = {LX_NO_SENSOR, "no sensor is open", false};
        return false;
    }
    ResponseFile made;
    std::vector<double> known;
    std::string error;
    if (!LampValues(temperatureK, certified, wavelengths_, known, made.lamp, error)) {
        why = {LX_BAD_ARGUMENT, error, false};
        return false;
    }
    // The lamp in counts, less the dark and corrected as the samples will
    // be, but not divided by an earlier response.
    const Mode mode = mode_;
    std::vector<double> earlier = std::move(responseOnAxis_);
    mode_ = Mode::Counts;
    responseOnAxis_.clear();
    Spectrum lamp;
    const bool ok = Acquire(lamp, why);
    // Unlike TakeStored, this keeps the dark and the nonlinearity in force; only the mode and the
    // earlier response are set aside and then restored.
    mode_ = mode;
    responseOnAxis_ = std::move(earlier);
    if (!ok) return false;
    made.response.assign(lamp.values.size(), 0.0);
    LXSResponse(lamp.values.data(), known.data(), made.response.data(), static_cast<std::int32_t>(known.size()));
    if (std::none_of(made.response.begin(), made.response.end(), [](double v) { return v > 0; })) {
        why = {LX_BAD_ARGUMENT, "the lamp gave no light above the dark: no response can be made from it", false};
        return false;
    }
    // JudgeResponse can refuse the response outright, or accept it with a warning that is emitted
    // before the file is returned.
    const ResponseVerdict verdict = JudgeResponse(lamp.values, known, made.response, wavelengths_);
    if (!verdict.refusal.empty()) {
        why = {LX_BAD_ARGUMENT, verdict.refusal, false};
        return false;
    }
    if (!verdict.warning.empty()) {
        Event warning;
        warning.kind = EventKind::Warning;
        warning.text = verdict.warning;
        Emit(warning);
    }
    // The owner recorded here is what OwnerMismatch checks when the file is set again.
    made.owner = {ModelLabel(model_), identity_.serialNumber};
    made.wavelengths = wavelengths_;
    out = std::move(made);
    return true;
}

bool Station::SetOutputAxis(const OutputAxis& output, std::string& error) {
    error = CheckOutputAxis(output);
    if (!error.empty()) return false;
    // The sensor's range is known once it is open.
    std::string warning;
    // The check against the sensor runs only while one is open. A warning is emitted only once the
    // axis has been stored, so a refused axis never warns.
    if (IsOpen()) error = CheckAgainstSensor(output, wavelengths_, ModelLabel(model_), warning);
    if (!error.empty()) return false;
    output_ = output;
    if (!warning.empty()) {
        Event event;
        event.kind = EventKind::Warning;
        event.text = warning;
        Emit(event);
    }
    return true;
}

// Sets the moment after which a reply to an abandoned request can no longer be arriving: the
// request time, plus the exposure as it stands, plus the frame's transfer time rounded up. For
// example, 2048 pixels at 115200 baud make 4160 bytes, and 41,600,000 / 115200 rounds up to 362
// ms. The max() calls keep a negative pixel count or exposure at 0 and stop a zero baud from
// dividing by zero.
void Station::ExpectLateReply(std::uint64_t requestedMs, int exposure) {
    // The spectrum's frame at the line rate, 10 bits a byte, with room for
    // its framing.
    const std::uint64_t bytes = 2u * static_cast<std::uint64_t>(std::max(Pixels(), 0)) + 64;
    const std::uint64_t transferMs =
        (bytes * 10 * 1000 + static_cast<std::uint64_t>(baud_) - 1) / static_cast<std::uint64_t>(std::max(baud_, 1));
    lateReplyEndMs_ = requestedMs + static_cast<std::uint64_t>(std::max(exposure, 0)) + transferMs;
}

// Discards whatever a cancelled or failed call may still send, before the next request, so those
// bytes are not read as that request's reply. The pending end is cleared first, which makes each
// expectation one-shot, and nothing is drained when the line is missing or gone. It returns false
// only for a cancel.
bool Station::DrainLateReply() {
    if (lateReplyEndMs_ == 0 || !line_ || line_->Gone()) {
        lateReplyEndMs_ = 0;
        return true;
    }
    const std::uint64_t end = lateReplyEndMs_;
    lateReplyEndMs_ = 0;
    // A point DRAIN_MARGIN_MS past the expected end is the hard stop.
    const std::uint64_t bound = end + DRAIN_MARGIN_MS;
    // A whole spectrum's samples: what the device owes.
    const std::uint64_t owed = 2u * static_cast<std::uint64_t>(std::max(Pixels(), 0));
    std::uint64_t drained = 0;
    std::uint8_t discarded[4096];
    std::uint64_t lastByteMs = clock_->TickMs();
    for (;;) {
        const std::uint64_t now = clock_->TickMs();
        // Once the spectrum has come (or is due) and the line has been quiet
        // a while, or at the bound whatever still comes (a line full of
        // noise).
        const bool quiet = now - lastByteMs >= DRAIN_QUIET_MS;
        // With 4096 bytes owed, for instance, the loop ends once all of them have come and the
        // line has then been quiet for DRAIN_QUIET_MS, even before end. A silent line is left as
        // soon as end has passed.
        if (now >= bound || (quiet && (now >= end || drained >= owed))) break;
        const int64_t got = Line::Read(line_.get(), discarded, sizeof discarded);
        if (got < 0) break;  // cancelled, or the line failed: the call after says which
        if (got > 0) {
            drained += static_cast<std::uint64_t>(got);
            lastByteMs = clock_->TickMs();
        }
    }
    // The counts are reset so that the drained bytes do not enter the next call's failure text.
    line_->ResetCounts();
    return !CancelRequested();
}

// Chooses the status of a failed driver call in this order: a gone line, then a status the line
// recorded when it cut a bad reply, then the driver's own last status. Byte and request counts are
// those since the caller's last ResetCounts, so each caller resets them just before its call.
Failure Station::FailureOfCall(std::uint64_t began) const {
    Failure failure;
    // A call the line ended after a bad reply failed for that reply.
    const std::int32_t cut = line_->BadReplyCut();
    failure.status = line_->Gone() ? LX_LINE_GONE : cut != LX_OK ? cut : sensor_->LastStatus();
    // The driver delivered fewer samples than the pixels without a failure.
    if (failure.status == LX_OK) failure.status = LX_WRONG_REPLY;
    failure.reason = ReasonText(failure.status, line_->Requests(), clock_->TickMs() - began, line_->BytesReceived(),
                                line_->FailureSentence());
    // Set when not one byte came back during the call.
    failure.nothingAnswered = line_->BytesReceived() == 0;
    return failure;
}

// Runs one driver scan into buffer_. Every driver call adds one to attempts, across retries and
// reconnects alike. A lost line with reconnect enabled waits for the sensor, then starts the scan
// over with the retry budget restored.
bool Station::AcquireScan(int index, int& attempts, Failure& why, GapDuring during) {
    for (int attempt = 1;; ++attempt) {
        if (CancelRequested()) {
            why = {LX_CANCELLED, "cancelled", false};
            return false;
        }
        // The last wait for the line ended without the sensor (another one
        // answered, the time ran out, a cancel): never a scan from whatever
        // is on the line now; wait for the sensor again first.
        if (awaitingReturn_) {
            if (!reconnect_) {
                why = {LX_LINE_GONE, line_->Name() + " is gone: the sensor did not come back", true};
                return false;
            }
            if (!Reconnect(index, why, during)) return false;
            // After a reconnect, this pass counts as the first attempt again.
            attempt = 1;
        }
        if (!DrainLateReply()) {
            why = {LX_CANCELLED, "cancelled", false};
            return false;
        }
        // The counts and both clocks start here, so the failure text and the spectrum's time
        // describe this attempt only.
        line_->ResetCounts();
        scanBeganUtc_ = std::chrono::system_clock::now();
        scanBeganMs_ = clock_->TickMs();
        ++attempts;
        // A reply known to be bad is asked for again at once, not after the
        // driver's time-out.
        line_->CutAfterBadReply(true);
        const int got = sensor_->Acquire(buffer_.data(), exposure_);
        line_->CutAfterBadReply(false);
        // A call that delivered at least the pixel count succeeded; anything shorter is treated as
        // a failure.
        if (got >= Pixels()) return true;
        if (CancelRequested()) {
            // The device may still be exposing, and then sends the spectrum
            // asked for: the next request on this line waits for it to pass.
            ExpectLateReply(scanBeganMs_, exposure_);
            why = {LX_CANCELLED, "cancelled", false};
            return false;
        }
        const Failure failure = FailureOfCall(scanBeganMs_);
        // The rest of a reply whose header the call was ended at may still
        // come, as may a reply that was late.
        if (failure.status == LX_TIMEOUT || line_->BadReplyCut() == LX_OVERSIZED)
            ExpectLateReply(scanBeganMs_, exposure_);
        if (failure.status == LX_LINE_GONE) {
            if (!reconnect_) {
                why = failure;
                return false;
            }
            if (!Reconnect(index, why, during)) return false;
            // Setting 0 lets the loop's ++ make the next call attempt 1.
            attempt = 0;  // the scan again in full, with the retries afresh
            continue;
        }
        // With retries_ at 2, attempts 1 and 2 are retried and the third failure ends the scan, so
        // at most three calls are made.
        if (attempt > retries_ || !Retriable(failure.status)) {
            why = failure;
            return false;
        }
        EmitRetry(index, attempt, failure);
    }
}

// Waits for the lost sensor to answer again on the same line. awaitingReturn_ is set before the
// wait and cleared only on success, so after any failure the next scan or search waits again
// instead of talking to whatever is on the line. Each attempt drops the sensor, closes and reopens
// the line, and builds and initialises a fresh sensor. AwaitReturn polls every 200 ms within
// reconnectTimeout_ and compares the identity that answers with identity_.
bool Station::Reconnect(int index, Failure& why, GapDuring during) {
    const std::string lost = UtcTimestampMs(std::chrono::system_clock::now());
    EmitState(State::Reconnecting, index, line_->FailureSentence());
    awaitingReturn_ = true;
    auto attempt = [&]() {
        ReturnAttempt tried;
        SetSensor(nullptr);
        line_->Close();
        std::string ignored;
        if (line_->Reopen(ignored) != OpenResult::Ok) return tried;
        SetSensor(Sensor::Create(model_, *line_, sink_));
        if (!sensor_->Init()) return tried;
        tried.answered = true;
        tried.identity = IdentityOf(sensor_->Info());
        return tried;
    };
    TickWaitClock wait(*clock_);
    const ReturnResult result =
        AwaitReturn(attempt, identity_, ReconnectPolicy{std::chrono::milliseconds(200), reconnectTimeout_}, wait,
                    [this] { return CancelRequested(); });
    const double timeoutS = static_cast<double>(reconnectTimeout_.count()) / 1000.0;
    // Only Back carries on; every other outcome becomes a failure, and a different sensor is
    // reported with its name, serial number and pixel count.
    switch (result.outcome) {
        case ReturnOutcome::Back:
            break;
        case ReturnOutcome::Interrupted:
            why = {LX_CANCELLED, "cancelled", false};
            return false;
        case ReturnOutcome::TimedOut: {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", timeoutS);
            why = {LX_LINE_GONE,
                   line_->Name() + " did not come back within " + seconds + " s (" + std::to_string(result.attempts) +
                       " tries)",
                   true};
            return false;
        }
        case ReturnOutcome::OtherSensor:
            why = {LX_OTHER_SENSOR,
                   "another sensor came back on " + line_->Name() + ": " + result.found.name + " " +
                       result.found.serialNumber + " with " + std::to_string(result.found.pixels) + " pixels, not " +
                       Label() + " with " + std::to_string(identity_.pixels),
                   false};
            return false;
    }
    awaitingReturn_ = false;
    info_ = sensor_->Info();
    // The gap is a local, so listeners may use event.gap only during the callback.
    Gap gap{index, lost, UtcTimestampMs(std::chrono::system_clock::now()), {}, during};
    Event event;
    event.kind = EventKind::Gap;
    event.index = index;
    event.text = GapNote(gap);
    event.gap = &gap;
    Emit(event);
    // A shutter recorded as closed before the loss is sent mode 0 again, because the sensor object
    // is a fresh one.
    if (shutterClosed_ && !sensor_->SetShutter(0)) {
        why = {sensor_->LastStatus(), "the shutter command (mode 0) was not acknowledged", false};
        return false;
    }
    return true;
}

// Takes one spectrum. It runs average_ scans through AcquireScan and takes their mean, then
// applies ProcessCorrected with the current mode, dark, reference, nonlinearity and response.
// After that it finds peaks and presents the values on the output axis.
bool Station::Acquire(Spectrum& out, Failure& why, int index) {
    // (While the sensor is awaited there is none: the scan waits for it.)
    if (!sensor_ && !(awaitingReturn_ && line_)) {
        why = {LX_NO_SENSOR, "no sensor is open", false};
        return false;
    }
    // Ratio modes need a reference, and a response combines only with counts.
    if (mode_ != Mode::Counts && Reference() == nullptr) {
        why = {LX_BAD_ARGUMENT, std::string(ModeName(mode_)) + " needs a reference: take or load one first", false};
        return false;
    }
    if (mode_ != Mode::Counts && Response() != nullptr) {
        why = {
            LX_BAD_ARGUMENT,
            "relative irradiance is a spectrum in counts divided by the response: not " + std::string(ModeName(mode_)),
            false};
        return false;
    }
    // Afresh, but keeping the arrays' room: a series passes the same
    // spectrum every time, and its arrays are the same size every time.
    out.index = index;
    out.scans = out.saturatedScans = out.saturatedPixels = out.ruledPixels = out.attempts = 0;
    out.monotonicMs = 0;
    out.utc = {};
    out.peaks.clear();
    out.shown.clear();
    out.bands.clear();
    // ScanAverage also tracks saturation against full scale; raw keeps only the last scan's
    // buffer.
    ScanAverage scans(Pixels(), FullScale());
    for (int scan = 1; scan <= average_; ++scan) {
        // A State event comes before each scan, for example scan 2 of 3.
        EmitState(State::Acquiring, index, {}, scan, average_);
        if (!AcquireScan(index, out.attempts, why)) return false;
        // The spectrum's time is when its first scan began: a first scan
        // taken again after a failure began with the attempt that delivered.
        if (scan == 1) {
            out.utc = scanBeganUtc_;
            out.monotonicMs = scanBeganMs_;
        }
        scans.Add(buffer_.data());
    }
    out.raw.assign(buffer_.begin(), buffer_.begin() + Pixels());
    out.counts = scans.mean();
    out.scans = scans.scans();
    out.saturatedScans = scans.saturatedScans();
    out.saturatedPixels = scans.saturatedPixels();
    Processed processed = ProcessCorrected(scans.mean(), boxcar_, mode_, Dark(), Reference(),
                                           nonlinearity_.coefficients, responseOnAxis_);
    out.values = std::move(processed.values);
    out.ruledPixels = processed.ruledPixels;
    out.peaks = FindPeaks(out.values, wavelengths_, boxcar_);
    // Presentation runs when the axis is not per pixel or when bands are asked for. With per-pixel
    // wavelengths and bands, shown is cleared so that Shown() returns values and only the bands
    // are added.
    if (!output_.PerPixelWavelength() || !output_.bands.empty()) {
        Present(output_, wavelengths_, out.values, out.shown, out.bands);
        if (output_.PerPixelWavelength()) out.shown.clear();
    }
    return true;
}

// Returns the exposure chosen, or 0 with why set. The driver's own search runs first, under the
// same retry and reconnect rules as a scan except that a lost line without reconnect is not
// retried. Single scans then check the result for saturation.
int Station::SearchExposure(int percent, Failure& why) {
    if (!sensor_ && !(awaitingReturn_ && line_)) {
        why = {LX_NO_SENSOR, "no sensor is open", false};
        return 0;
    }
    if (percent < 1 || percent > 100) {
        why = {LX_BAD_ARGUMENT, "the exposure search needs a percentage from 1 to 100", false};
        return 0;
    }
    EmitState(State::Searching, 0, std::to_string(percent));
    int exposure = 0;
    for (int attempt = 1;; ++attempt) {
        if (CancelRequested()) {
            why = {LX_CANCELLED, "cancelled", false};
            return 0;
        }
        if (awaitingReturn_) {
            if (!reconnect_) {
                why = {LX_LINE_GONE, line_->Name() + " is gone: the sensor did not come back", true};
                return 0;
            }
            if (!Reconnect(0, why, GapDuring::Search)) return 0;
        }
        line_->ResetCounts();
        const std::uint64_t began = clock_->TickMs();
        exposure = sensor_->SearchExposure(percent);
        if (exposure > 0) break;
        if (CancelRequested()) {
            why = {LX_CANCELLED, "cancelled", false};
            return 0;
        }
        Failure failure = FailureOfCall(began);
        if (failure.status == LX_LINE_GONE && reconnect_) {
            if (!Reconnect(0, why, GapDuring::Search)) return 0;
            attempt = 0;
            continue;
        }
        if (failure.status == LX_LINE_GONE || attempt > retries_ || !Retriable(failure.status)) {
            failure.reason = "the exposure search failed: " + failure.reason;
            why = failure;
            return 0;
        }
        EmitRetry(0, attempt, failure);
    }
    // A result at the driver's search limit is kept, with a warning.
    if (exposure >= sensor_->SearchLimit()) {
        Event warning;
        warning.kind = EventKind::Warning;
        warning.text = "the exposure search stopped at its limit " + std::to_string(exposure);
        Emit(warning);
    }
    // Never settle on an exposure that saturates: shorten it until a scan
    // stays below full scale.
    const Range& range = LimitsOf(model_).exposure;
    // Each saturating scan cuts the exposure to four fifths, clamped to the model's range: 1000,
    // 800, 640, 512, and so on. After eleven saturating checks, or at an exposure of 1, the search
    // fails. Either way, exposure_ holds the last exposure tried.
    for (int tries = 0;; ++tries) {
        exposure_ = std::clamp(exposure, range.min, range.max);
        int attempts = 0;
        if (!AcquireScan(0, attempts, why, GapDuring::SearchCheck)) return 0;
        if (LXSSaturation(buffer_.data(), Pixels(), FullScale(), 0) == 0) break;
        if (tries == 10 || exposure_ <= 1) {
            why = {LX_BAD_ARGUMENT, "every exposure tried saturates the sensor, down to " + std::to_string(exposure_),
                   false};
            return 0;
        }
        const int shorter = std::max(1, exposure_ * 4 / 5);
        Event warning;
        warning.kind = EventKind::Warning;
        warning.text = "exposure " + std::to_string(exposure_) + " saturates; trying " + std::to_string(shorter);
        Emit(warning);
        exposure = shorter;
    }
    return exposure_;
}

// Only the LX5 takes the command. On success, shutterClosed_ records whether mode 0 is now in
// force, so Reconnect can send it again. This command does no reconnecting of its own, and it
// checks the cancel flag only after a failed call.
bool Station::SetShutter(int mode, Failure& why) {
    if (!sensor_) {
        why = {LX_NO_SENSOR, "no sensor is open", false};
        return false;
    }
    if (model_ != Model::Lx5) {
        why = {LX_BAD_ARGUMENT, "the LX9 has no shutter command", false};
        return false;
    }
    for (int attempt = 1;; ++attempt) {
        line_->ResetCounts();
        const std::uint64_t began = clock_->TickMs();
        if (sensor_->SetShutter(mode)) {
            shutterClosed_ = mode == 0;
            return true;
        }
        if (CancelRequested()) {
            why = {LX_CANCELLED, "cancelled", false};
            return false;
        }
        Failure failure = FailureOfCall(began);
        if (attempt > retries_ || !Retriable(failure.status)) {
            failure.reason =
                "the shutter command (mode " + std::to_string(mode) + ") was not acknowledged: " + failure.reason;
            why = failure;
            return false;
        }
        EmitRetry(0, attempt, failure);
    }
}

// Takes a snapshot of the cached coefficients and identity, dated now; no device call is made.
bool Station::CurrentCalibration(CalibrationFile& out, Failure& why) {
    if (!sensor_) {
        why = {LX_NO_SENSOR, "no sensor is open", false};
        return false;
    }
    out = CalibrationFile{ModelName(model_), identity_.name, identity_.serialNumber, UtcTimestamp(), coefficients_};
    return true;
}

// Works in a fixed order. The current coefficients are saved to a backup file first, then the
// write is retried as other commands are, then the device is read back up to retries_ + 1 times.
// The cached coefficients and wavelengths change only when the read-back equals the written values
// exactly, and every failure after the backup names the backup's path. force skips only the serial
// number and model checks.
bool Station::WriteCalibration(const CalibrationFile& wanted, bool force, const std::string& backupBeside,
                               std::string& backup, Failure& why) {
    CalibrationFile previous;
    if (!CurrentCalibration(previous, why)) return false;
    if (model_ != Model::Lx5) {
        why = {LX_BAD_ARGUMENT, "the LX9 takes no calibration write", false};
        return false;
    }
    if (!force && wanted.serialNumber != identity_.serialNumber) {
        why = {LX_OTHER_SENSOR,
               "the calibration is for serial number " + wanted.serialNumber + ", the sensor is " + Label(), false};
        return false;
    }
    if (!force && wanted.model != ModelName(model_)) {
        why = {LX_OTHER_SENSOR, "the calibration is for an " + wanted.model + ", the sensor is an " + ModelName(model_),
               false};
        return false;
    }
    backup = BackupPath(backupBeside, previous);
    std::string error;
    if (!SaveCalibrationNew(backup, previous, error)) {
        why = {LX_FILE, error, false};
        return false;
    }
    for (int attempt = 1;; ++attempt) {
        line_->ResetCounts();
        const std::uint64_t began = clock_->TickMs();
        if (sensor_->WriteCoefficients(wanted.coefficients.data())) break;
        // A cancel is given LX_CANCELLED, and Retriable then decides whether the loop tries again.
        Failure failure = CancelRequested() ? Failure{LX_CANCELLED, "cancelled", false} : FailureOfCall(began);
        if (attempt > retries_ || !Retriable(failure.status)) {
            failure.reason = "the device did not acknowledge the calibration write (" + failure.reason +
                             "); the previous coefficients are in " + backup;
            why = failure;
            return false;
        }
        EmitRetry(0, attempt, failure);
    }
    // Read back: the device's own answer, not what was sent.
    double readBack[4] = {};
    bool read = false;
    for (int attempt = 1; !read && attempt <= retries_ + 1 && !CancelRequested(); ++attempt)
        read = sensor_->Init() && sensor_->Coefficients(readBack);
    // The values are compared with ==, so any difference in the doubles returned counts as a
    // mismatch.
    if (!read || !std::equal(readBack, readBack + 4, wanted.coefficients.begin())) {
        why = {read ? LX_WRONG_REPLY : sensor_->LastStatus(),
               "the device does not report the coefficients written; the previous ones are in " + backup, false};
        return false;
    }
    info_ = sensor_->Info();
    std::copy(readBack, readBack + 4, coefficients_.begin());
    wavelengths_ = lxstation::Wavelengths(coefficients_, identity_.pixels);
    return true;
}

Capture Station::Header(bool) const {
    // Builds the header from the current identity, settings and output axis.
    Capture c;
    c.sensorName = identity_.name;
    c.serialNumber = identity_.serialNumber;
    c.model = ModelName(model_);
    c.exposure = exposure_;
    c.exposureUnit = ExposureUnit(model_);
    c.coefficients = coefficients_;
    c.date = openedAt_;
    c.wavelengths = wavelengths_;
    c.scansPerSpectrum = average_;
    c.boxcar = boxcar_;
    c.column = Describe(mode_).column;
    c.axisTitle = Describe(mode_).axisTitle;
    c.decimals =
        Decimals(mode_, average_ > 1 || boxcar_ > 0 || Dark() != nullptr || Nonlinearity() != nullptr || output_.grid);
    // A response overrides the mode's column and title and fixes the decimals at 6.
    if (Response() != nullptr) {
        c.column = "relative_irradiance";
        c.axisTitle = "Relative irradiance";
        c.decimals = 6;
    }
    // On any other axis, the header's points are the output points rather than per-pixel
    // wavelengths. The axis key reads "wavelengths_nm" for Axis::Wavelength, and otherwise the
    // axis name, then "s_", then its unit.
    if (!output_.PerPixelWavelength()) {
        c.wavelengths = OutputPoints(output_, wavelengths_);
        c.pointColumn = output_.grid ? "point" : "pixel";
        c.axisColumn = AxisColumn(output_.axis);
        c.axisKey = output_.axis == Axis::Wavelength
                        ? "wavelengths_nm"
                        : std::string(AxisName(output_.axis)) + "s_" + AxisUnit(output_.axis);
        c.xTitle = AxisTitle(output_.axis);
    }
    for (const BandRequest& band : output_.bands) c.bandColumns.push_back(BandColumn(band, output_.axis));
    if (mode_ != Mode::Counts) c.notes.push_back(std::string("mode: ") + ModeName(mode_));
    if (Nonlinearity() != nullptr) c.notes.push_back("nonlinearity: " + nonlinearity_.path);
    if (Response() != nullptr) c.notes.push_back("response: " + response_.path + " (relative irradiance)");
    if (output_.axis == Axis::RamanShift) c.notes.push_back("laser: " + NumberText(output_.laserNm) + " nm");
    if (output_.grid)
        c.notes.push_back("grid: " + NumberText(output_.start) + ":" + NumberText(output_.stop) + ":" +
                          NumberText(output_.step) + " " + AxisUnit(output_.axis) +
                          " (linear interpolation; empty outside the sensor's range)");
    if (Dark() != nullptr) c.dark = StoredLabel(*Dark(), model_);
    // A reference is named only in a mode other than counts, the modes that use one.
    if (mode_ != Mode::Counts && Reference() != nullptr) c.reference = StoredLabel(*Reference(), model_);
    return c;
}

}  // namespace lxstation
