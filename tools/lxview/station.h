// One sensor on its acquisition thread: it opens the sensor, acquires with
// the current settings (the acquisition layer averages the scans and waits
// for the sensor when its line is lost), processes each spectrum and
// publishes the latest as one JSON frame. Readers only ever get the latest
// frame: nothing queues up behind a slow reader.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lxview/processing.h"
#include "spectra/lamp_lines.h"
#include "station/capture.h"
#include "station/identity.h"
#include "station/model.h"

namespace lxview {

// A sensor as a station drives it: the few operations of the acquisition
// layer it uses.
class SensorLink {
public:
    // Told from inside Acquire or SearchExposure that the sensor is away
    // (`away`; `why` says more, or is empty for "its line was lost") and
    // that it is back (!away).
    using AwayHandler = std::function<void(bool away, const std::string& why)>;

    virtual ~SensorLink() = default;
    // Opens and queries the sensor, waiting for it to appear (the layer's
    // wait, which a Cancel ends); false with Why() when it cannot.
    virtual bool Init() = 0;
    virtual SensorInfo Info() = 0;
    // One spectrum: the mean of `average` scans at `exposure`, as the layer
    // averages them; false with Why() when none came. While the sensor's
    // line is lost it waits for the same sensor to come back (the layer's
    // reconnect and its same-sensor rule), telling the away handler.
    virtual bool Acquire(int exposure, int average, Scans& out) = 0;
    // The exposure found for `percent` % of full scale, 0 when the search failed.
    virtual int SearchExposure(int percent) = 0;
    // The exposure the search returns when it ran out of range.
    virtual int SearchLimit() const { return 0; }
    // The coefficients a0..a3 as the device sent them; false when unknown.
    virtual bool Coefficients(double a[4]) = 0;
    // Ends the running call, and every later one, as soon as it can. Safe
    // from any thread.
    virtual void Cancel() = 0;
    // What the sensor is: its model decides the limits of its settings.
    virtual lxstation::Model GetModel() const { return lxstation::Model::Lx5; }
    // Why the last call failed, in words; empty when unknown.
    virtual std::string Why() const { return {}; }
    // Set before the first Acquire, on the thread that acquires.
    void SetAwayHandler(AwayHandler away) { away_ = std::move(away); }
    // Told from inside Init, while the layer waits for the sensor to
    // appear, why each try failed. Set before Init.
    using WaitHandler = std::function<void(const std::string& why)>;
    void SetWaitHandler(WaitHandler waiting) { waiting_ = std::move(waiting); }

protected:
    void Away(bool away, const std::string& why) {
        if (away_) away_(away, why);
    }
    void Waiting(const std::string& why) {
        if (waiting_) waiting_(why);
    }

private:
    AwayHandler away_;
    WaitHandler waiting_;
};

// Tells every listener when any station publishes.
class Notifier {
public:
    void Notify();
    // Calls `listener` on the publishing thread after every publication
    // until Unlisten(id); it must only pass the news on (never block, never
    // call a station). A call already under way when Unlisten returns may
    // still finish on another thread.
    int Listen(std::function<void()> listener);
    void Unlisten(int id);

private:
    std::mutex mutex_;
    std::vector<std::pair<int, std::shared_ptr<const std::function<void()>>>> listeners_;
    int nextId_ = 0;
};

enum class Health { Connecting, Live, Paused, Silent, Gone };
const char* HealthName(Health health);

class Station {
public:
    // Opens the sensor; null with `why` set when it cannot.
    using Connect = std::function<std::unique_ptr<SensorLink>(std::string& why)>;
    using Clock = std::chrono::steady_clock;

    Station(int id, std::string port, Connect connect, Settings initial, Notifier& notifier);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    void Start();
    // Asks the thread to stop and cancels the driver call it is in, if any;
    // does not wait.
    void RequestStop();
    // RequestStop(), then waits for the thread (a cancelled driver call
    // ends within about 50 ms).
    void Stop();

    int id() const { return id_; }

    // The latest frame (JSON text) and its number; null before the first.
    std::shared_ptr<const std::string> Latest(std::uint64_t& number) const;
    // Health, identity and settings as JSON (the "status" event); with
    // `axis` also the wavelength of each pixel (GET /api/sensors).
    nlohmann::json Describe(bool axis) const;
    // Changes whenever what Describe(false) says changes, except the health
    // that time alone changes (a sensor falling silent).
    std::uint64_t statusVersion() const;
    // Live until no spectrum came for a while (Silent), or the sensor is away
    // (Gone: its line was lost, or another sensor came back in its place).
    Health health() const;
    // The latest spectrum as the layer's single-spectrum CSV (the header of
    // every file, then pixel,wavelength_nm,VALUE; pixels from 1); empty
    // before the first.
    std::string Csv() const;

    Settings settings() const;
    // Applies `settings`; false with `error` set when it cannot be (a ratio
    // mode without a reference, a value outside the model's limits, with the
    // layer's text).
    bool Apply(const Settings& settings, std::string& error);

    // Actions done on the acquisition thread. Begin() never waits: it
    // answers false with `error` set when another action of this station is
    // under way (or it is stopping), else `done` is called once, on the
    // acquisition thread, when the action was done or failed (a take waits
    // for the next whole spectrum, however long that is).
    enum class Action { TakeDark, ClearDark, TakeReference, ClearReference, AutoExposure, LoadDark, LoadReference };
    using Done = std::function<void(bool ok, const std::string& error)>;
    bool Begin(Action action, int percent, Done done, std::string& error);
    // Whether a dark or reference read from a file by the layer
    // (lxstation::ReadStoredSpectrumText) may serve this sensor; false with
    // the layer's refusal in `error` when it is another sensor's
    // (lxstation::StoredMismatch), or no sensor is open yet.
    bool Fits(const lxstation::StoredSpectrum& stored, std::string& error) const;
    // Takes one up on the acquisition thread, as Begin's actions are; false
    // as Fits, or as Begin.
    bool Load(bool dark, const lxstation::StoredSpectrum& stored, Done done, std::string& error);
    // The dark (or reference) held, as the layer's spectrum file: byte for
    // byte what lxcapture --save-dark writes (lxstation::StoredSpectrumText);
    // empty when none is held.
    std::string StoredFile(bool dark) const;

    // The calibration from a line lamp on the latest spectrum (its counts,
    // before dark and reference), with the sensor's present calibration:
    // the fit and its lines as JSON, with "calibration", the fitted
    // calibration as the layer's file of this sensor (when accepted), and
    // "table", the lines as lxcapture prints them. False with `error` when
    // there is no spectrum yet. Never talks to the sensor.
    bool LampCalibration(const lxspectra::LampLineList& lines, nlohmann::json& out, std::string& error) const;

    // Scans acquired so far.
    std::uint64_t scans() const { return scans_.load(); }

private:
    struct Pending {
        Action action;
        int percent = 0;
        lxstation::StoredSpectrum stored;  // LoadDark, LoadReference
        bool armed = false;                // a take: the next spectrum begun from now on is taken
        bool done = false;
        Done report;
    };

    void Run();
    void Publish(const Processed& processed, double arrivalMs);
    bool Opened(std::unique_ptr<SensorLink>& link);
    // The link the thread uses now (cancelled by RequestStop), or null.
    void SetActive(std::unique_ptr<SensorLink>& link, std::unique_ptr<SensorLink> next);
    void SetHealth(Health health, std::string why);
    void Finish(const std::shared_ptr<Pending>& pending, bool ok, std::string error = {});
    bool Queue(const std::shared_ptr<Pending>& request, std::string& error);
    // The file header's sensor part (name, serial number, model, unit,
    // coefficients, wavelengths); mutex_ held.
    lxstation::Capture SensorHeader() const;
    void HandleRequests(SensorLink& link);
    void Sleep(std::chrono::milliseconds duration);

    const int id_;
    const std::string port_;
    Connect connect_;
    Notifier& notifier_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Settings settings_;
    std::shared_ptr<Pending> pending_;
    SensorLink* active_ = nullptr;
    Health health_ = Health::Connecting;
    std::string why_;
    Clock::time_point lastScan_{};
    nlohmann::json identity_ = nlohmann::json::object();
    std::shared_ptr<const std::string> frame_;
    std::uint64_t frameNumber_ = 0;
    std::uint64_t statusVersion_ = 0;
    std::shared_ptr<const Processed> latest_;
    std::vector<double> wavelengths_;
    std::array<double, 4> coefficients_{};  // as the device sent them
    std::string latestUtc_;                 // when latest_ was published
    lxstation::Model model_ = lxstation::Model::Lx5;
    lxstation::SensorIdentity sensor_;
    bool hasDark_ = false;
    bool hasReference_ = false;
    // Copies of the processor's, for the HTTP threads.
    lxstation::StoredSpectrum dark_, reference_;
    double rate_ = 0.0;

    Processor processor_;  // acquisition thread only
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> scans_{0};
    std::thread thread_;
};

// Milliseconds since the epoch, with a fraction: the time base that frames
// carry, which the page compares with its own clock.
double EpochMilliseconds();

}  // namespace lxview
