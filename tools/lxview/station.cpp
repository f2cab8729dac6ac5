/*
 * Runs one sensor on a thread of its own and shares its state with the server's threads. Run opens
 * the sensor through connect_, serves at most one pending request, acquires, processes with
 * processor_ and publishes a JSON frame, pausing briefly after each failure. processor_ is touched
 * only on that thread. Everything other threads read (settings, health, the latest frame and
 * Processed, the copies of dark and reference, statusVersion_) sits behind mutex_, and each change
 * to it bumps statusVersion_, calls notifier_.Notify(), or both. Requests go through Queue as a
 * single Pending: HandleRequests does the immediate ones, takes are armed and completed by Publish
 * with the next spectrum, and Finish reports each request exactly once.
 */
#include "lxview/station.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "station/calibration_file.h"
#include "station/csv_output.h"
#include "station/lamp_calibration.h"
#include "station/series_output.h"

namespace lxview {
namespace {

// The largest pixel count accepted from a device; a report of 0 or of more than this drops the
// link with "the device reports N pixels".
constexpr int kMaxSamples = 2048;
// After a spectrum that failed (the layer's retries spent), or an open that
// ended without the sensor (the layer's wait for it ran out, or was refused
// at once), before the next: no busy loop when every call fails at once.
constexpr auto kFailurePause = std::chrono::milliseconds(100);

// Values as the page needs them: 4 decimals are below any noise.
double Round(double v) { return std::round(v * 1e4) / 1e4; }

}  // namespace

// Microseconds divided by 1000 keep the fraction of a millisecond. This is wall-clock time, used
// as the frame's "t"; intervals are measured with Clock instead.
double EpochMilliseconds() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

const char* HealthName(Health health) {
    switch (health) {
        case Health::Connecting:
            return "connecting";
        case Health::Live:
            return "live";
        case Health::Paused:
            return "paused";
        case Health::Silent:
            return "silent";
        case Health::Gone:
            return "gone";
    }
    // Reached only for a value outside the enum.
    return "gone";
}

void Notifier::Notify() {
    std::vector<std::shared_ptr<const std::function<void()>>> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies of the shared_ptrs keep each function alive while it runs, even if it is
        // unlistened meanwhile; one removed after the copy may still be called this once.
        for (const auto& entry : listeners_) listeners.push_back(entry.second);
    }
    // Outside the lock: a listener may end the last owner of what listens,
    // whose destructor unlistens.
    for (const auto& listener : listeners) (*listener)();
}

int Notifier::Listen(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids start at 1 and only grow, so an id is never reused for a later listener.
    listeners_.emplace_back(++nextId_, std::make_shared<const std::function<void()>>(std::move(listener)));
    return nextId_;
}

// An id that is not listening is ignored.
void Notifier::Unlisten(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(
        std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& e) { return e.first == id; }),
        listeners_.end());
}

Station::Station(int id, std::string port, Connect connect, Settings initial, Notifier& notifier)
    : id_(id), port_(std::move(port)), connect_(std::move(connect)), notifier_(notifier), settings_(initial) {}

Station::~Station() { Stop(); }

void Station::Start() {
    // A second call, while the thread is joinable, does nothing.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void Station::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // Set and cancelled under the same lock that SetActive uses, so a link being installed
        // either sees stop_ there or is the active_ cancelled here.
        if (active_ != nullptr) active_->Cancel();
    }
    wake_.notify_all();
}

void Station::Stop() {
    RequestStop();
    // Also called from the destructor; after the first join the thread is no longer joinable and
    // this does nothing.
    if (thread_.joinable()) thread_.join();
}

void Station::SetActive(std::unique_ptr<SensorLink>& link, std::unique_ptr<SensorLink> next) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // When next is null, active_ is cleared under the lock before the old link is destroyed by
        // the move below, so RequestStop never cancels a destroyed link.
        active_ = next.get();
        // Stopped before the link was made: its first call ends at once.
        if (stop_ && active_ != nullptr) active_->Cancel();
    }
    link = std::move(next);
}

std::shared_ptr<const std::string> Station::Latest(std::uint64_t& number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Number and frame are read under one lock, so they always belong to the same frame.
    number = frameNumber_;
    return frame_;
}

// Health other than Live is returned as set. Live becomes Paused or Silent from the settings and
// the time since the last scan.
Health Station::health() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (health_ != Health::Live) return health_;
    if (settings_.paused) return Health::Paused;
    // Silent: no scan for three exposures and a second (at least 2 s).
    const auto expected = std::chrono::milliseconds(3LL * settings_.exposure + 1000);
    const auto limit = std::max<Clock::duration>(expected, std::chrono::seconds(2));
    return Clock::now() - lastScan_ > limit ? Health::Silent : Health::Live;
}

nlohmann::json Station::Describe(bool axis) const {
    // health() takes mutex_ itself and std::mutex is not recursive, so it is called before the
    // lock below.
    const Health now = health();
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json j;
    j["id"] = id_;
    j["port"] = port_;
    j["health"] = HealthName(now);
    j["why"] = now == Health::Silent ? "the sensor does not answer" : why_;
    j["sensor"] = identity_;
    j["settings"] = {{"exposure", settings_.exposure},
                     {"average", settings_.average},
                     {"boxcar", settings_.boxcar},
                     {"mode", ModeName(settings_.mode)},
                     {"paused", settings_.paused}};
    // The model's limits, from the layer's one table.
    const lxstation::ModelLimits& limits = lxstation::LimitsOf(model_);
    auto range = [](const lxstation::Range& r) { return nlohmann::json{{"min", r.min}, {"max", r.max}}; };
    j["limits"] = {
        {"exposure", range(limits.exposure)}, {"average", range(limits.average)}, {"boxcar", range(limits.boxcar)}};
    j["dark"] = hasDark_;
    j["reference"] = hasReference_;
    if (axis) j["wavelengths"] = wavelengths_;
    return j;
}

// Takes no lock; both callers hold mutex_ while calling it.
lxstation::Capture Station::SensorHeader() const {
    lxstation::Capture capture;
    capture.sensorName = sensor_.name;
    capture.serialNumber = sensor_.serialNumber;
    capture.model = lxstation::ModelName(model_);
    capture.exposureUnit = lxstation::ExposureUnit(model_);
    capture.coefficients = coefficients_;
    capture.wavelengths = wavelengths_;
    return capture;
}

std::string Station::StoredFile(bool dark) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const lxstation::StoredSpectrum& stored = dark ? dark_ : reference_;
    if (stored.values.empty()) return {};
    return lxstation::StoredSpectrumText(SensorHeader(), stored);
}

// Copies what it needs under the lock, then fits without it, so the station thread can publish
// meanwhile; the shared_ptr keeps this spectrum alive.
bool Station::LampCalibration(const lxspectra::LampLineList& lines, nlohmann::json& out, std::string& error) const {
    std::shared_ptr<const Processed> latest;
    lxstation::CalibrationFile file;
    std::array<double, 4> coefficients{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latest = latest_;
        coefficients = coefficients_;
        file = {lxstation::ModelName(model_), sensor_.name, sensor_.serialNumber, lxstation::UtcTimestamp(), {}};
    }
    if (!latest || latest->counts.empty()) {
        error = "no spectrum yet";
        return false;
    }
    std::vector<bool> saturated(latest->counts.size());
    // Pixels whose averaged, smoothed counts reach 65535 are marked saturated for the fit.
    for (std::size_t k = 0; k < saturated.size(); ++k) saturated[k] = latest->counts[k] >= 65535.0;
    const lxstation::LampFit fit = lxstation::FitLampSpectrum(latest->counts, saturated, coefficients, lines, {});
    nlohmann::json matched = nlohmann::json::array();
    for (const lxstation::LampLineFit& line : fit.lines)
        matched.push_back({{"listed_nm", line.listedNm},
                           {"pixel", line.pixel},
                           {"fitted_nm", line.fittedNm},
                           {"residual_nm", line.residualNm},
                           {"used", line.used},
                           {"note", line.note}});
    out = {{"lamp", lines.name},
           {"accepted", fit.accepted},
           {"reason", fit.reason},
           {"coefficients", fit.coefficients},
           {"previous", fit.previous},
           {"rms_nm", fit.rmsNm},
           {"worst_nm", fit.worstNm},
           {"peaks", fit.peaks},
           {"used", fit.used},
           {"lines", matched},
           {"table", lxstation::LampFitTable(fit)}};
    // The calibration file text is given only for an accepted fit; its timestamp is the one taken
    // under the lock.
    if (fit.accepted) {
        file.coefficients = fit.coefficients;
        std::ostringstream text;
        lxstation::WriteCalibration(text, file);
        out["calibration"] = text.str();
    }
    return true;
}

std::string Station::Csv() const {
    lxstation::Capture capture;
    std::shared_ptr<const Processed> latest;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latest = latest_;
        capture = SensorHeader();
        capture.date = latestUtc_;
    }
    // Before the first spectrum the result is empty, which the server answers with 409.
    if (!latest) return {};
    // The layer's writer: the header of every file, then
    // pixel,wavelength_nm,VALUE, as lxcapture writes one spectrum; in counts
    // it is a dark or reference file.
    const lxstation::ModeInfo& mode = lxstation::Describe(latest->mode);
    capture.exposure = latest->exposure;
    capture.scansPerSpectrum = latest->scans;
    capture.boxcar = latest->boxcar;
    capture.dark = latest->dark;
    capture.reference = latest->reference;
    capture.column = mode.column;
    capture.decimals =
        lxstation::Decimals(latest->mode, latest->scans > 1 || latest->boxcar > 0 || latest->darkSubtracted);
    if (latest->mode != Mode::Counts) capture.notes.push_back(std::string("mode: ") + ModeName(latest->mode));
    capture.notes.push_back(latest->saturated ? "saturated: yes (1 of 1 spectra)" : "saturated: no");
    capture.spectraTaken = 1;
    capture.series = {latest->values};
    std::ostringstream out;
    lxstation::WriteCsv(out, capture);
    return out.str();
}

std::uint64_t Station::statusVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusVersion_;
}

Settings Station::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

bool Station::Apply(const Settings& settings, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        using lxstation::Setting;
        // The three are checked in this order and the first refusal is returned, with nothing
        // changed.
        for (const auto& [setting, value] :
             {std::pair{Setting::Exposure, settings.exposure}, std::pair{Setting::Average, settings.average},
              std::pair{Setting::Boxcar, settings.boxcar}}) {
            error = lxstation::RefusalText(model_, setting, value);
            if (!error.empty()) return false;
        }
        // Uses hasReference_, the copy kept under mutex_, because processor_ belongs to the
        // station thread.
        if (settings.mode != Mode::Counts && !hasReference_) {
            error = std::string("take a reference before choosing ") + ModeName(settings.mode);
            return false;
        }
        settings_ = settings;
        ++statusVersion_;
    }
    wake_.notify_all();
    notifier_.Notify();
    return true;
}

bool Station::Begin(Action action, int percent, Done done, std::string& error) {
    auto request = std::make_shared<Pending>();
    request->action = action;
    request->percent = percent;
    request->report = std::move(done);
    // Queue accepts only one request at a time per station.
    return Queue(request, error);
}

bool Station::Fits(const lxstation::StoredSpectrum& stored, std::string& error) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pixel count stays 0 until Opened has read the sensor, so no file fits before then.
    if (sensor_.pixels <= 0) {
        error = "the sensor on " + port_ + " is not open yet";
        return false;
    }
    // The layer's same-sensor rule for darks and references.
    error = lxstation::StoredMismatch(stored, lxstation::ModelName(model_), sensor_.name, sensor_.serialNumber,
                                      sensor_.pixels);
    return error.empty();
}

bool Station::Load(bool dark, const lxstation::StoredSpectrum& stored, Done done, std::string& error) {
    if (!Fits(stored, error)) return false;
    auto request = std::make_shared<Pending>();
    request->action = dark ? Action::LoadDark : Action::LoadReference;
    // The stored spectrum is copied into the request and applied on the station thread.
    request->stored = stored;
    request->report = std::move(done);
    return Queue(request, error);
}

bool Station::Queue(const std::shared_ptr<Pending>& request, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) {
            error = "the server is stopping";
            return false;
        }
        // A second request is refused, not queued; the page sees it as a 503.
        if (pending_) {
            error = "another request for this sensor is under way";
            return false;
        }
        pending_ = request;
    }
    wake_.notify_all();
    return true;
}

void Station::Finish(const std::shared_ptr<Pending>& pending, bool ok, std::string error) {
    Done report;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The done flag makes reporting happen once only, whether Finish comes from
        // HandleRequests, Publish or the end of Run.
        if (pending->done) return;
        pending->done = true;
        report = std::move(pending->report);
        if (pending_ == pending) pending_.reset();
        hasDark_ = processor_.hasDark();
        hasReference_ = processor_.hasReference();
        dark_ = processor_.dark();
        // The copies kept under the lock are refreshed from processor_ on every finish, whatever
        // the action.
        reference_ = processor_.reference();
        ++statusVersion_;
        // Without a reference there is nothing to divide by.
        if (!hasReference_) settings_.mode = Mode::Counts;
    }
    notifier_.Notify();
    // Called outside the lock, because the server's callbacks call Describe, which takes mutex_.
    if (report) report(ok, error);
}

void Station::SetHealth(Health health, std::string why) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An unchanged state neither bumps the version nor notifies; this matters because Run sets
        // Live after every spectrum.
        if (health_ == health && why_ == why) return;
        health_ = health;
        why_ = std::move(why);
        ++statusVersion_;
    }
    notifier_.Notify();
}

void Station::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Ends early only when stop_ is set; a notify with stop_ still false keeps waiting.
    wake_.wait_for(lock, duration, [&] { return stop_.load(); });
}

bool Station::Opened(std::unique_ptr<SensorLink>& link) {
    std::string why;
    // connect_ may return no link, and then why holds its reason.
    SetActive(link, connect_(why));
    // While the layer waits for the sensor to appear, the page says why.
    if (link) link->SetWaitHandler([this](const std::string& text) { SetHealth(Health::Connecting, text); });
    if (link && link->Init()) {
        link->SetWaitHandler(nullptr);  // opened: from now on the away handler tells
        const SensorInfo info = link->Info();
        // The pixel count must be in 1..kMaxSamples before the processor is sized by it.
        if (info.bandnumber > 0 && info.bandnumber <= kMaxSamples) {
            // The coefficients as the device sent them; the record holds them narrowed.
            double a[4];
            if (!link->Coefficients(a))
                for (int i = 0; i < 4; ++i) a[i] = info.a[i];
            processor_.SetSensor(info.bandnumber, a, link->GetModel());
            // The layer tells when the sensor is away and back: the banner
            // comes and goes with it.
            link->SetAwayHandler([this](bool away, const std::string& text) {
                if (!away)
                    SetHealth(Health::Live, "");
                else
                    SetHealth(Health::Gone, text.empty() ? "the sensor on " + port_ + " is gone" : text);
            });
            // Locked here until the end of the block; the handlers above are installed without
            // mutex_ held.
            std::lock_guard<std::mutex> lock(mutex_);
            sensor_ = lxstation::IdentityOf(info);
            model_ = link->GetModel();
            identity_ = {{"model", lxstation::ModelName(model_)},
                         {"name", sensor_.name},
                         {"serial", sensor_.serialNumber},
                         {"pixels", info.bandnumber},
                         {"exposureUnit", lxstation::ExposureUnit(model_)},
                         {"coefficients", {a[0], a[1], a[2], a[3]}}};
            wavelengths_ = processor_.wavelengths();
            std::copy(a, a + 4, coefficients_.begin());
            const lxstation::Range& exposure = lxstation::RangeOf(model_, lxstation::Setting::Exposure);
            // A setting carried over from another model is pulled into this model's range.
            settings_.exposure = std::clamp(settings_.exposure, exposure.min, exposure.max);
            // SetSensor has just cleared the processor's dark and reference, so the copies and the
            // mode follow.
            hasDark_ = hasReference_ = false;
            dark_ = reference_ = {};
            settings_.mode = Mode::Counts;
            ++statusVersion_;
            return true;
        }
        // Falls through to 793, which drops the link and reports this reason.
        why = "the device reports " + std::to_string(info.bandnumber) + " pixels";
    } else if (link) {
        why = link->Why().empty() ? "the device on " + port_ + " does not answer" : link->Why();
    }
    // The link is dropped and health set to Connecting, after which Run pauses for kFailurePause
    // and opens again.
    SetActive(link, nullptr);
    SetHealth(Health::Connecting, why);
    return false;
}

// The request is taken under the lock but carried out without it, since an exposure search can run
// for long.
void Station::HandleRequests(SensorLink& link) {
    std::shared_ptr<Pending> request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request = pending_;
    }
    if (!request || request->done) return;
    switch (request->action) {
        case Action::ClearDark:
            processor_.ClearDark();
            Finish(request, true);
            break;
        case Action::ClearReference:
            processor_.ClearReference();
            Finish(request, true);
            break;
        case Action::AutoExposure: {
            const int found = link.SearchExposure(request->percent);
            // A result of zero or less from SearchExposure counts as failure.
            if (found <= 0) {
                Finish(request, false, "the exposure search failed: a spectrum could not be acquired");
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const lxstation::Range& exposure = lxstation::RangeOf(model_, lxstation::Setting::Exposure);
                // The found exposure is clamped into the model's range before it becomes the
                // setting.
                settings_.exposure = std::clamp(found, exposure.min, exposure.max);
                ++statusVersion_;
            }
            Finish(request, true);
            break;
        }
        case Action::LoadDark:
        case Action::LoadReference:
            // Checked against this sensor when asked; the pixel count again here.
            if (processor_.SetStored(request->action == Action::LoadDark, request->stored))
                Finish(request, true);
            else
                Finish(request, false, request->stored.path + " does not fit this sensor's pixels");
            break;
        case Action::TakeDark:
        case Action::TakeReference:
            // From the next spectrum begun after the request.
            request->armed = true;
            break;
    }
}

void Station::Publish(const Processed& p, double arrivalMs) {
    // Takes wait for a whole spectrum.
    std::shared_ptr<Pending> request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request = pending_;
    }
    // Only a take armed by HandleRequests is completed here; all other actions are finished before
    // acquiring.
    if (request && request->armed && !request->done) {
        if (request->action == Action::TakeDark) {
            processor_.SetDark(p.counts, p.exposure, p.scans, p.boxcar, p.saturated);
            Finish(request, true);
        } else if (request->action == Action::TakeReference) {
            processor_.SetReference(p.counts, p.exposure, p.scans, p.boxcar, p.saturated);
            Finish(request, true);
        }
    }

    nlohmann::json j;
    j["sensor"] = id_;
    j["t"] = arrivalMs;
    j["exposure"] = p.exposure;
    j["scans"] = p.scans;
    j["saturated"] = p.saturated;
    j["dark"] = p.darkSubtracted;
    j["darkExposureDiffers"] = p.darkExposureDiffers;
    j["mode"] = ModeName(p.mode);
    nlohmann::json values = nlohmann::json::array();
    for (double v : p.values) values.push_back(Round(v));
    j["values"] = std::move(values);
    nlohmann::json peaks = nlohmann::json::array();
    for (const LXSPeak& peak : p.peaks)
        peaks.push_back({{"nm", Round(peak.wavelength)}, {"pixel", Round(peak.pixel)}, {"height", Round(peak.height)}});
    j["peaks"] = std::move(peaks);
    auto latest = std::make_shared<const Processed>(p);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        j["rate"] = Round(rate_);
        // The JSON carries frameNumber_ + 1 and the counter is then raised, so Latest reports the
        // number that is inside the frame.
        j["number"] = frameNumber_ + 1;
        // Serialized once, so every stream shares the same string.
        frame_ = std::make_shared<const std::string>(j.dump());
        ++frameNumber_;
        latest_ = std::move(latest);
        latestUtc_ = lxstation::UtcTimestampMs(std::chrono::system_clock::now());
    }
    notifier_.Notify();
}

void Station::Run() {
    std::unique_ptr<SensorLink> link;
    Scans scans;
    Processed processed;
    auto rateStart = Clock::now();
    std::uint64_t rateScans = 0;
    // stop_ is read without the lock; it is an atomic, as the load() in Sleep shows.
    while (!stop_) {
        // The layer waits for a sensor that is not there yet (tries every
        // 200 ms); only when that wait ends without it is it begun again.
        if (!link && !Opened(link)) {
            Sleep(kFailurePause);
            continue;
        }
        // Requests are served before the pause check, so clears, loads and exposure searches run
        // while paused; takes wait for a spectrum.
        HandleRequests(*link);
        const Settings settings = this->settings();
        if (settings.paused) {
            Sleep(std::chrono::milliseconds(100));
            continue;
        }
        const bool got = link->Acquire(settings.exposure, settings.average, scans);
        // A stop during acquisition ends the loop without publishing.
        if (stop_) break;
        if (!got || !processor_.Make(scans, settings.exposure, settings, processed)) {
            // Said while the sensor is live; it falls silent by itself when
            // no spectrum comes for long.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Only the reason changes; the version is bumped but no one is notified.
                if (health_ == Health::Live && why_ != link->Why()) {
                    why_ = link->Why();
                    ++statusVersion_;
                }
            }
            Sleep(kFailurePause);
            continue;
        }
        SetHealth(Health::Live, "");
        const double arrival = EpochMilliseconds();
        const auto now = Clock::now();
        // scans_ counts every scan ever taken; rateScans counts only those since rateStart.
        scans_ += static_cast<std::uint64_t>(scans.scans);
        rateScans += static_cast<std::uint64_t>(scans.scans);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastScan_ = now;
            const double elapsed = std::chrono::duration<double>(now - rateStart).count();
            if (elapsed >= 1.0) {
                // For example, 50 scans over 1.25 s give 40 scans/s; the rate is recomputed at
                // most about once a second.
                rate_ = static_cast<double>(rateScans) / elapsed;
                rateScans = 0;
                rateStart = now;
            }
        }
        Publish(processed, arrival);
    }
    // Nobody will answer what is still asked.
    std::shared_ptr<Pending> request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request = pending_;
    }
    // A request still pending, armed or not, is failed so its caller is answered.
    if (request) Finish(request, false, "the server is stopping");
    // Clears active_ before the link is destroyed, so a late RequestStop cannot reach it.
    SetActive(link, nullptr);
}

}  // namespace lxview
