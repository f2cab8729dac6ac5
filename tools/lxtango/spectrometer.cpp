/*
 * Implements the Spectrometer around one worker thread, which the main constructor starts and
 * which makes the station calls of opening, jobs, settings and continuous spectra. Request methods
 * run on callers' threads: under mutex_ they check the state, then either change wanted settings
 * or flags and wake the worker through changed_, or queue a Job and wait for it. Each turn of the
 * worker's loop reopens a closed station first, else runs one queued job, else applies changed
 * settings and takes one continuous spectrum, and otherwise sleeps on changed_. Settings carry
 * generation numbers, so that a writer can wait until the worker has put its value into the
 * station. Spectra, failures and layer events become state and status through SetState.
 */
#include "lxtango/spectrometer.h"

#include <algorithm>
#include <sstream>

#include "lxtango/calibration_folder.h"
#include "station/calibration_file.h"

namespace lxtango {
namespace {

// The layer waits this long for a line that failed to come back before the
// device gives up on it and opens the sensor afresh (its limit).
constexpr std::chrono::milliseconds RECONNECT_WAIT{86400000};
// Spectra of a continuous run that SpectraPerSecond averages over.
constexpr std::size_t RATE_SPECTRA = 20;
// A slice of the wait between two openings: how soon a request or the end
// of the device is noticed meanwhile.
constexpr std::uint32_t WAIT_SLICE_MS = 50;

Refusal WrongState(const std::string& text) { return {"WrongState", text}; }

// Every mode but Counts counts as a ratio mode here, and these need reference_. SetMode,
// ClearReference and OpenSensor keep that rule.
bool RatioMode(lxstation::Mode mode) { return mode != lxstation::Mode::Counts; }

}  // namespace

// Fault only breaks, so the fallback after the switch covers it and any value outside the
// enumerators.
const char* StateName(DeviceState state) {
    switch (state) {
        case DeviceState::Init:
            return "INIT";
        case DeviceState::On:
            return "ON";
        case DeviceState::Running:
            return "RUNNING";
        case DeviceState::Alarm:
            return "ALARM";
        case DeviceState::Fault:
            break;
    }
    return "FAULT";
}

// A request handed to the worker. `work` runs on the worker's thread. started, done, abandoned and
// result are touched under mutex_, and `done` is what Run waits on. The queue and the waiting
// request share it, so either may let go of it first.
struct Spectrometer::Job {
    std::function<Outcome(lxstation::Station&)> work;
    bool started = false;
    bool done = false;
    bool abandoned = false;
    Outcome result;
};

// clock_ is declared before station_, so station_ is built with the clock already chosen. thread_
// is started last, after the event handler is set, so Work never sees a half-built device.
Spectrometer::Spectrometer(SensorPlace place, Handlers handlers, lx::Clock* clock, const Resume& resume)
    : place_(std::move(place)),
      handlers_(std::move(handlers)),
      clock_(clock != nullptr ? clock : &lx::SteadyClock()),
      station_(clock_) {
    // The model is unknown until the sensor answers, so the LX5's initial values stand in.
    const lxstation::ModelLimits& limits = lxstation::LimitsOf(lxstation::Model::Lx5);
    wanted_ = {limits.exposure.initial, limits.average.initial, limits.boxcar.initial, lxstation::Mode::Counts};
    // Settings kept from before, where every model takes them; a model's
    // own narrower range is the sensor's to refuse once it is known.
    const auto keep = [](const std::optional<long long>& value, lxstation::Setting setting, int& field) {
        // A resumed value is kept if either model's RefusalText passes it. Example: a value that
        // only the LX9's range takes is kept even if the sensor turns out to be an LX5. A value
        // neither model takes leaves the initial one.
        if (value && (lxstation::RefusalText(lxstation::Model::Lx5, setting, *value).empty() ||
                      lxstation::RefusalText(lxstation::Model::Lx9, setting, *value).empty()))
            field = static_cast<int>(*value);
    };
    keep(resume.exposure, lxstation::Setting::Exposure, wanted_.exposure);
    keep(resume.average, lxstation::Setting::Average, wanted_.average);
    keep(resume.boxcar, lxstation::Setting::Boxcar, wanted_.boxcar);
    // Set before the thread starts, so the first successful open already goes to RUNNING through
    // Working().
    running_ = resume.acquire;
    status_ = "opening " + place_.description + (running_ ? " to go on acquiring" : "");
    station_.SetEventHandler([this](const lxstation::Event& event) { OnLayerEvent(event); });
    thread_ = std::thread([this] { Work(); });
}

// No thread is started: thread_ stays unjoinable. Allowed uses this to tell this lasting FAULT
// from a sensor that is away, and the destructor skips the join.
Spectrometer::Spectrometer(std::string why) : clock_(&lx::SteadyClock()), station_(clock_) {
    state_ = DeviceState::Fault;
    status_ = std::move(why);
}

Spectrometer::~Spectrometer() {
    {
        // quit_ is set under the lock, so the worker cannot test it and then miss the notify
        // before waiting. The cancel cuts short a probe or spectrum under way, so the join does
        // not wait for it.
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        if (busy_) station_.Cancel();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

Snapshot Spectrometer::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Snapshot now;
    now.state = state_;
    now.status = status_;
    now.sensor = sensor_;
    now.settings = wanted_;
    now.dark = dark_;
    now.reference = reference_;
    now.latest = latest_;
    now.delivered = delivered_;
    now.givenUp = givenUp_;
    // Needs at least two arrivals and a positive span, so that there is no division by zero.
    // Example: 20 arrivals spanning 1900 ms give 1000 × 19 / 1900 = 10 spectra per second.
    if (running_ && arrivals_.size() >= 2 && arrivals_.back() > arrivals_.front())
        now.spectraPerSecond = 1000.0 * static_cast<double>(arrivals_.size() - 1) /
                               static_cast<double>(arrivals_.back() - arrivals_.front());
    return now;
}

void Spectrometer::SetState(DeviceState state, const std::string& status) {
    // An unchanged pair is dropped, so the handler hears only real changes.
    if (state == state_ && status == status_) return;
    state_ = state;
    status_ = status;
    if (handlers_.state) handlers_.state(state, status);
}

std::string Spectrometer::Label() const {
    // Before the first open there is no identity, so the configured place stands in.
    return sensor_ ? lxstation::DeviceLabel(sensor_->identity.name, sensor_->identity.serialNumber)
                   : place_.description;
}

std::string Spectrometer::Describe() const {
    return Label() + " on " + (sensor_ ? sensor_->line : place_.description) +
           (running_ ? ": acquiring continuously" : ": idle") + (note_.empty() ? "" : "; " + note_);
}

DeviceState Spectrometer::Working(bool saturated) const {
    // ALARM only while running; a saturated single Acquire leaves the state ON, with the
    // saturation in the status.
    if (!running_) return DeviceState::On;
    return saturated ? DeviceState::Alarm : DeviceState::Running;
}

// The device's thread.

void Spectrometer::Work() {
    // The lock is held everywhere but in calls into the station and in the reopening sleep; busy_
    // marks the station calls.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!station_.IsOpen()) {
            // Busy, so that the end of the device cancels a long probe.
            busy_ = true;
            lock.unlock();
            // OpenSensor takes mutex_ itself where it needs it, so the lock is released around it.
            const bool opened = OpenSensor();
            lock.lock();
            busy_ = false;
            // Clears any Cancel that the destructor or Stop issued during the call, so that it
            // does not end the next one.
            station_.ResetCancel();
            if (opened) continue;
            // Requests that need the sensor are refused while it is away;
            // those already queued learn it now.
            for (const std::shared_ptr<Job>& job : jobs_) {
                job->result = Refusal{"WrongState", "the sensor cannot be reached: " + status_};
                job->done = true;
            }
            jobs_.clear();
            changed_.notify_all();
            // REOPEN_MS in WAIT_SLICE_MS slices: 2000 / 50 = 40 short sleeps, with quit_ checked
            // after each one, so the destructor waits about one slice at most.
            for (std::uint32_t waited = 0; waited < REOPEN_MS && !quit_; waited += WAIT_SLICE_MS) {
                lock.unlock();
                clock_->SleepMs(WAIT_SLICE_MS);
                lock.lock();
            }
            continue;
        }
        if (!jobs_.empty()) {
            const std::shared_ptr<Job> job = jobs_.front();
            jobs_.pop_front();
            // Run already returned a Timeout for an abandoned job, so it is dropped unrun.
            if (job->abandoned) continue;
            // started tells a timed-out Run that it must cancel the layer's call and wait for
            // done.
            job->started = true;
            busy_ = true;
            lock.unlock();
            RunJob(job);
            lock.lock();
            busy_ = false;
            station_.ResetCancel();
            job->done = true;
            changed_.notify_all();
            continue;
        }
        // Runs under the lock each turn after the queue is empty, so settings written meanwhile
        // reach the station before the next continuous spectrum. A queued job still runs with the
        // settings applied before it.
        ApplySettings();
        if (running_) {
            busy_ = true;
            lock.unlock();
            AcquireOne();
            lock.lock();
            busy_ = false;
            station_.ResetCancel();
            changed_.notify_all();
            continue;
        }
        // Idle: sleeps until a request, a setting, a job or the destructor notifies changed_.
        changed_.wait(lock);
    }
}

bool Spectrometer::OpenSensor() {
    lxstation::Failure why;
    bool opened = false;
    if (place_.emulated) {
        opened = station_.OpenEmulator(place_.emulator, why);
    } else {
        // Works on a copy, so the configured request stays as the properties gave it.
        lxstation::OpenRequest request = place_.request;
        std::shared_ptr<const SensorFacts> before;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            before = sensor_;
        }
        // Once a sensor was open, only the same one is taken again.
        if (before) {
            // After a first open, the request is pinned to the model and serial number seen then.
            // With a serial number set, the search on every port also looks only for that sensor.
            request.modelGiven = true;
            request.model = before->model;
            if (request.serialNumber.empty()) request.serialNumber = before->identity.serialNumber;
        }
        opened = station_.Open(request, why);
        // A different identity closes the station again and fails with LX_OTHER_SENSOR, so the
        // device stays in FAULT and retries.
        if (opened && before && station_.Identity() != before->identity) {
            station_.Close();
            opened = false;
            why = {LX_OTHER_SENSOR,
                   "another sensor answers on " + place_.description + " (" + station_.Label() + ", not " +
                       lxstation::DeviceLabel(before->identity.name, before->identity.serialNumber) + ")",
                   false};
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!opened) {
        SetState(DeviceState::Fault, "cannot open " + place_.description + ": " + why.reason + "; trying again every " +
                                         std::to_string(REOPEN_MS / 1000) +
                                         " s (run Init after changing the device properties)");
        return false;
    }
    station_.SetReconnect(true, RECONNECT_WAIT);
    auto facts = std::make_shared<SensorFacts>();
    facts->model = station_.GetModel();
    facts->identity = station_.Identity();
    facts->coefficients = station_.Coefficients();
    facts->wavelengths = station_.Wavelengths();
    facts->line = station_.LineName();
    // Replaced, not changed in place: snapshots already handed out keep the SensorFacts they hold.
    sensor_ = std::move(facts);
    // A dark or reference taken before was lost with the station's sensor.
    dark_ = station_.Dark() != nullptr;
    reference_ = station_.Reference() != nullptr;
    // Follows SetMode's rule: a ratio mode without a reference falls back to Counts.
    if (RatioMode(wanted_.mode) && !reference_) wanted_.mode = lxstation::Mode::Counts;
    // Zero never counts as applied, so the wanted settings go into the reopened station even when
    // the generations already matched before the line was lost.
    appliedGeneration_ = 0;
    ApplySettings();
    SetState(Working(false), Describe());
    changed_.notify_all();
    return true;
}

void Spectrometer::ApplySettings() {
    // Until the first setting is written, both generations are 0, so this pushes wanted_ on every
    // call.
    if (appliedGeneration_ == wantedGeneration_ && appliedGeneration_ != 0) return;
    std::string ignored;  // checked when written
    station_.SetExposure(wanted_.exposure, ignored);
    station_.SetAverage(wanted_.average, ignored);
    station_.SetBoxcar(wanted_.boxcar, ignored);
    station_.SetMode(wanted_.mode);
    appliedGeneration_ = wantedGeneration_;
    // Wakes any WaitApplied waiting for this generation.
    changed_.notify_all();
}

void Spectrometer::AcquireOne() {
    lxstation::Spectrum spectrum;
    lxstation::Failure why;
    // Incremented before the call, so a failure note names the spectrum that failed. Start resets
    // it, so the count runs from 1 in each run.
    if (station_.Acquire(spectrum, why, ++index_)) {
        Deliver(std::move(spectrum));
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    switch (why.status) {
        case LX_CANCELLED:
            // Stop, or the device ends. A wait for the line that was cut
            // short leaves no sensor to go on with: it is opened afresh.
            if (state_ == DeviceState::Fault) station_.Close();
            break;
        case LX_LINE_GONE:
        case LX_OTHER_SENSOR:
        case LX_NO_SENSOR:
            // The layer gave up waiting for it: open it afresh.
            station_.Close();
            SetState(DeviceState::Fault, why.reason + "; trying to open " + place_.description + " again every " +
                                             std::to_string(REOPEN_MS / 1000) + " s");
            break;
        // Any other failure costs only this spectrum: it is counted and noted, the state is kept
        // and the run goes on.
        default:
            ++givenUp_;
            note_ = "spectrum " + std::to_string(index_) + " given up: " + why.reason;
            SetState(state_, Describe());
            break;
    }
}

void Spectrometer::Deliver(lxstation::Spectrum&& spectrum) {
    auto delivered = std::make_shared<Delivered>();
    // Time stamps are taken before the lock, so they are not delayed by waiting for it.
    delivered->arrived = std::chrono::system_clock::now();
    const std::uint64_t tick = clock_->TickMs();
    delivered->spectrum = std::move(spectrum);
    std::shared_ptr<const Delivered> shared;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delivered->number = ++delivered_;
        // Read from the station, so these are the settings actually applied to the spectrum, not
        // the ones last written.
        delivered->settings = {station_.Exposure(), station_.Average(), station_.Boxcar(), station_.CurrentMode()};
        shared = delivered;
        latest_ = shared;
        if (running_) {
            arrivals_.push_back(tick);
            // Keeps at most RATE_SPECTRA ticks: 20 arrivals, 19 intervals for Current's rate.
            if (arrivals_.size() > RATE_SPECTRA) arrivals_.pop_front();
        }
        const bool saturated = shared->spectrum.Saturated();
        std::string status = Describe();
        if (saturated)
            status += "; spectrum " + std::to_string(delivered_) + " is saturated (" +
                      std::to_string(shared->spectrum.saturatedPixels) + " pixels at full scale): shorten the exposure";
        SetState(Working(saturated), status);
    }
    // Called after the lock is released, on the worker's thread, since Deliver runs there for both
    // continuous spectra and Acquire jobs.
    if (handlers_.spectrum) handlers_.spectrum(shared);
}

// Takes mutex_ itself, since the worker's station calls run without it.
void Spectrometer::OnLayerEvent(const lxstation::Event& event) {
    if (event.kind == lxstation::EventKind::State && event.state == lxstation::State::Reconnecting) {
        std::lock_guard<std::mutex> lock(mutex_);
        SetState(DeviceState::Fault, event.text + "; waiting for " + Label() + " to come back (Stop ends the wait)");
    } else if (event.kind == lxstation::EventKind::Gap) {
        std::lock_guard<std::mutex> lock(mutex_);
        note_ = "last " + event.text;
        // A gap report means spectra flow again, so a FAULT set while reconnecting gives way to
        // the working state.
        if (state_ == DeviceState::Fault) SetState(Working(false), Describe());
    }
}

void Spectrometer::RunJob(const std::shared_ptr<Job>& job) {
    // `work` runs without mutex_, so it may take the lock, as the dark and reference jobs do. Only
    // the result is stored under the lock, where Run reads it.
    Outcome result = job->work(station_);
    std::lock_guard<std::mutex> lock(mutex_);
    job->result = std::move(result);
}

// Requests.

Outcome Spectrometer::Run(std::function<Outcome(lxstation::Station&)> work, std::chrono::milliseconds limit,
                          const std::string& what) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(job);
    changed_.notify_all();
    // The limit counts from queuing, so it includes waiting for a continuous spectrum already
    // under way.
    if (changed_.wait_for(lock, limit, [&] { return job->done; })) return job->result;
    // An unstarted job is dropped by the worker. A started one is cancelled and waited for without
    // limit, because `work` may hold references to this caller's arguments, as SaveCalibration's
    // does.
    job->abandoned = true;
    if (job->started) {
        station_.Cancel();
        changed_.wait(lock, [&] { return job->done; });
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    // status_ is read under the lock, so it is the state as it is at the time-out.
    return Refusal{"Timeout", what + " did not end within " + std::to_string(seconds) +
                                  " s and was abandoned; the sensor's state says why (" + status_ + ")"};
}

// Called with mutex_ held, since it reads state_ and status_.
Outcome Spectrometer::Allowed(const char* command, std::initializer_list<DeviceState> allowed) const {
    if (std::find(allowed.begin(), allowed.end(), state_) != allowed.end()) return std::nullopt;
    const std::string name = command;
    switch (state_) {
        case DeviceState::Init:
            return WrongState(name + ": the sensor is still being opened (INIT); wait until the state is ON");
        case DeviceState::Fault:
            // Only the constructor without a place leaves thread_ unjoinable.
            if (!thread_.joinable()) return WrongState(name + ": the device has no sensor (FAULT): " + status_);
            return WrongState(name + ": the sensor cannot be reached (FAULT): " + status_ +
                              ". The device takes it up again by itself when it is back");
        case DeviceState::On:
            if (name == "Stop")
                return WrongState(
                    "Stop: the device is not acquiring (ON), there is nothing to stop; Start begins "
                    "continuous acquisition");
            break;
        case DeviceState::Running:
        case DeviceState::Alarm:
            if (name == "Start")
                return WrongState("Start: the device already acquires continuously (" + std::string(StateName(state_)) +
                                  "); subscribe to the change events of Spectrum, or Stop first");
            if (name == "Acquire")
                return WrongState("Acquire: the device acquires continuously (" + std::string(StateName(state_)) +
                                  "); read Spectrum or subscribe to its change events, or Stop first");
            break;
    }
    // Reached for state and command pairs that are not matched above.
    return WrongState(name + " is not allowed in state " + StateName(state_));
}

// Example: exposure 100 ms, average 10 gives 10 × (100 + 200) + 40000 = 43000 ms.
std::chrono::milliseconds Spectrometer::SpectrumLimit() const {
    // The exposure and the transfer of each scan, and the retries' time-outs
    // (tamsel_lx5lib.h: about 32 s with a silent device) once.
    return std::chrono::milliseconds(static_cast<long long>(wanted_.average) * (wanted_.exposure + 200) + 40000);
}

// Always returns nullopt, also on time-out. Example: at 1000 ms exposure and 5 scans, the spectrum
// under way outlasts the 2500 ms wait, so the call returns before the value is in the station, and
// it is applied before the next spectrum.
Outcome Spectrometer::WaitApplied(std::unique_lock<std::mutex>& lock, std::uint64_t generation) {
    // Applied between spectra, or at once when idle; not waited for while
    // the sensor is away.
    changed_.notify_all();
    changed_.wait_for(lock, SETTING_WAIT, [&] {
        return appliedGeneration_ >= generation || state_ == DeviceState::Fault || state_ == DeviceState::Init;
    });
    return std::nullopt;
}

Outcome Spectrometer::SetSetting(lxstation::Setting setting, long long value, int Settings::*field) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Before the first open, values are checked against the LX5's limits.
    const lxstation::Model model = sensor_ ? sensor_->model : lxstation::Model::Lx5;
    const std::string refused = lxstation::RefusalText(model, setting, value);
    if (!refused.empty()) {
        const lxstation::Range& range = lxstation::RangeOf(model, setting);
        return Refusal{"ValueOutOfRange", refused + ": write a value from " + std::to_string(range.min) + " to " +
                                              std::to_string(range.max) + "; nothing was changed"};
    }
    wanted_.*field = static_cast<int>(value);
    // Pre-increment, so the generation waited for is the one this write created.
    return WaitApplied(lock, ++wantedGeneration_);
}

Outcome Spectrometer::SetExposure(long long exposure) {
    return SetSetting(lxstation::Setting::Exposure, exposure, &Settings::exposure);
}

Outcome Spectrometer::SetAverage(long long scans) {
    return SetSetting(lxstation::Setting::Average, scans, &Settings::average);
}

Outcome Spectrometer::SetBoxcar(long long halfWidth) {
    return SetSetting(lxstation::Setting::Boxcar, halfWidth, &Settings::boxcar);
}

Outcome Spectrometer::SetMode(long long mode) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Range-checked before the cast to the enum.
    if (mode < 0 || mode > static_cast<long long>(lxstation::Mode::Reflectance))
        return Refusal{"ValueOutOfRange", "mode " + std::to_string(mode) +
                                              " does not exist: 0 counts, 1 transmittance, 2 absorbance, 3 "
                                              "reflectance; nothing was changed"};
    const auto wanted = static_cast<lxstation::Mode>(mode);
    // Refused without a change, so a ratio mode is never in effect while reference_ is false.
    if (RatioMode(wanted) && !reference_)
        return Refusal{"ReferenceMissing", std::string(lxstation::ModeName(wanted)) +
                                               " needs a reference: put the reference in the beam and run "
                                               "TakeReference, then set Mode again; nothing was changed"};
    wanted_.mode = wanted;
    return WaitApplied(lock, ++wantedGeneration_);
}

Outcome Spectrometer::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Outcome refused = Allowed("Start", {DeviceState::On})) return refused;
    // Resets the run's counters and wakes the worker from its idle wait; the first spectrum is
    // taken in its next turn.
    running_ = true;
    index_ = 0;
    note_.clear();
    arrivals_.clear();
    SetState(DeviceState::Running, Describe());
    changed_.notify_all();
    return std::nullopt;
}

Outcome Spectrometer::Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Stop is also taken in FAULT while running, so that it can end the layer's wait for a lost
    // line. AcquireOne then closes the station, and the worker opens it afresh.
    const bool waiting = state_ == DeviceState::Fault && running_;
    if (!waiting)
        if (Outcome refused = Allowed("Stop", {DeviceState::Running, DeviceState::Alarm})) return refused;
    running_ = false;
    // Only a call under way is cancelled: a cancel between calls would end
    // the next one.
    if (busy_) station_.Cancel();
    changed_.notify_all();
    // Waits up to SETTING_WAIT for the worker to leave the cancelled call; it returns regardless.
    changed_.wait_for(lock, SETTING_WAIT, [&] { return !busy_; });
    arrivals_.clear();
    // A device in FAULT stays there until the sensor is open again.
    if (state_ != DeviceState::Fault) SetState(DeviceState::On, Describe());
    return std::nullopt;
}

Outcome Spectrometer::Acquire() {
    std::chrono::milliseconds limit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Outcome refused = Allowed("Acquire", {DeviceState::On})) return refused;
        limit = SpectrumLimit();
    }
    // Goes through the job queue, so the spectrum is taken on the worker's thread, never while a
    // continuous spectrum or another job is in the station.
    return Run(
        [this](lxstation::Station& station) -> Outcome {
            lxstation::Spectrum spectrum;
            lxstation::Failure why;
            if (!station.Acquire(spectrum, why)) return Refusal{"AcquisitionFailed", "no spectrum: " + why.reason};
            Deliver(std::move(spectrum));
            return std::nullopt;
        },
        limit, "Acquire");
}

Outcome Spectrometer::TakeDark() {
    std::chrono::milliseconds limit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Outcome refused = Allowed("TakeDark", {DeviceState::On, DeviceState::Running, DeviceState::Alarm}))
            return refused;
        // Twice the time of one spectrum.
        limit = 2 * SpectrumLimit();
    }
    return Run(
        [this](lxstation::Station& station) -> Outcome {
            lxstation::Failure why;
            if (!station.TakeDark(why)) return Refusal{"AcquisitionFailed", "no dark taken: " + why.reason};
            std::lock_guard<std::mutex> lock(mutex_);
            dark_ = true;
            return std::nullopt;
        },
        limit, "TakeDark");
}

Outcome Spectrometer::TakeReference() {
    std::chrono::milliseconds limit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Outcome refused = Allowed("TakeReference", {DeviceState::On, DeviceState::Running, DeviceState::Alarm}))
            return refused;
        limit = 2 * SpectrumLimit();
    }
    return Run(
        [this](lxstation::Station& station) -> Outcome {
            lxstation::Failure why;
            if (!station.TakeReference(why)) return Refusal{"AcquisitionFailed", "no reference taken: " + why.reason};
            std::lock_guard<std::mutex> lock(mutex_);
            reference_ = true;
            return std::nullopt;
        },
        limit, "TakeReference");
}

Outcome Spectrometer::ClearDark() {
    std::chrono::milliseconds limit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Outcome refused = Allowed("ClearDark", {DeviceState::On, DeviceState::Running, DeviceState::Alarm}))
            return refused;
        // Even a quick clear may wait in the queue behind a spectrum under way, so it gets one
        // spectrum's time.
        limit = SpectrumLimit();
    }
    return Run(
        [this](lxstation::Station& station) -> Outcome {
            station.ClearDark();
            std::lock_guard<std::mutex> lock(mutex_);
            dark_ = false;
            return std::nullopt;
        },
        limit, "ClearDark");
}

Outcome Spectrometer::ClearReference() {
    std::chrono::milliseconds limit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Outcome refused = Allowed("ClearReference", {DeviceState::On, DeviceState::Running, DeviceState::Alarm}))
            return refused;
        // Refused before queuing, so a ratio mode is never left without its reference.
        if (RatioMode(wanted_.mode))
            return Refusal{"ReferenceInUse", std::string("ClearReference: the mode ") +
                                                 lxstation::ModeName(wanted_.mode) +
                                                 " uses the reference; set Mode to counts first; nothing was changed"};
        limit = SpectrumLimit();
    }
    return Run(
        [this](lxstation::Station& station) -> Outcome {
            station.ClearReference();
            std::lock_guard<std::mutex> lock(mutex_);
            reference_ = false;
            return std::nullopt;
        },
        limit, "ClearReference");
}

Outcome Spectrometer::SaveCalibration(const std::string& folder, const std::string& name, std::string& text,
                                      std::string& written) {
    std::chrono::milliseconds limit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Outcome refused = Allowed("SaveCalibration", {DeviceState::On, DeviceState::Running, DeviceState::Alarm}))
            return refused;
        limit = SpectrumLimit();
    }
    std::string rule;
    // The name is checked on the caller's thread, so a bad name never queues a job.
    if (!CalibrationNameAllowed(name, rule))
        return Refusal{"BadName", rule + "; it is written in " + (folder.empty() ? "the calibration folder" : folder) +
                                      ", never over another file; not \"" + ShownName(name) +
                                      "\"; nothing was written"};
    return Run(
        [&folder, &name, &text, &written](lxstation::Station& station) -> Outcome {
            lxstation::CalibrationFile calibration;
            lxstation::Failure why;
            if (!station.CurrentCalibration(calibration, why))
                return Refusal{"AcquisitionFailed", "no calibration: " + why.reason};
            std::ostringstream out;
            lxstation::WriteCalibration(out, calibration);
            std::string error;
            if (!WriteCalibrationInFolder(folder, name, out.str(), written, error))
                return Refusal{"FileNotWritten", error + "; nothing was written"};
            // `text` is filled only once the file was written.
            text = out.str();
            return std::nullopt;
        },
        limit, "SaveCalibration");
}

}  // namespace lxtango
