// One sensor as a control system's device sees it, without the control
// system: a thread of its own owns the acquisition layer's station and does
// everything that talks to the sensor (opening it, continuous or single
// spectra, dark and reference, applying the settings between spectra);
// requests from any thread are checked at once and refused with a reason
// and a sentence that says what to do, so that nothing reaches the sensor
// that it would not take. The state follows what the layer reports: INIT
// while opening, ON when idle, RUNNING while acquiring continuously, ALARM
// while those spectra saturate, FAULT while the sensor cannot be reached
// (the layer waits for the same sensor to come back, and the device opens
// it again by itself when the layer gives up).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "lxtango/sensor_place.h"
#include "station/station.h"

namespace lxtango {

enum class DeviceState { Init, On, Running, Alarm, Fault };
// "INIT", "ON", "RUNNING", "ALARM", "FAULT".
const char* StateName(DeviceState state);

// Why a request was refused or failed: a reason for programs
// ("ValueOutOfRange") and a description for people, which says what to do.
struct Refusal {
    std::string reason;
    std::string description;
};
// Empty when the request was done.
using Outcome = std::optional<Refusal>;

// What stays fixed while the sensor is open.
struct SensorFacts {
    lxstation::Model model = lxstation::Model::Lx5;
    lxstation::SensorIdentity identity;
    std::array<double, 4> coefficients{};
    std::vector<double> wavelengths;
    std::string line;  // where it was opened: "/dev/ttyUSB0", "the emulator"
};

struct Settings {
    int exposure = 0;  // ms
    int average = 1;   // scans per spectrum
    int boxcar = 0;    // half-width in pixels
    lxstation::Mode mode = lxstation::Mode::Counts;
};

// One spectrum as the device hands it on.
struct Delivered {
    lxstation::Spectrum spectrum;
    std::chrono::system_clock::time_point arrived;  // when the layer delivered it
    std::uint64_t number = 0;                       // from 1 since the device started
    Settings settings;                              // it was taken with
};

struct Snapshot {
    DeviceState state = DeviceState::Init;
    std::string status;
    std::shared_ptr<const SensorFacts> sensor;  // null until the sensor was first opened
    Settings settings;                          // as last written: in use from the next spectrum on
    bool dark = false;
    bool reference = false;
    std::shared_ptr<const Delivered> latest;  // null before the first spectrum
    double spectraPerSecond = 0.0;            // over the last few spectra of a continuous run; 0 when idle
    std::uint64_t delivered = 0;
    std::uint64_t givenUp = 0;  // spectra given up once their retries were spent
};

// How the device begins: the settings it had (memorized) and whether it
// was acquiring continuously when its server ended.
struct Resume {
    // Applied where the model takes them; the model's initial values
    // otherwise.
    std::optional<long long> exposure, average, boxcar;
    // Continuous acquisition from the moment the sensor is open (the
    // state goes INIT, then RUNNING).
    bool acquire = false;
};

class Spectrometer {
public:
    struct Handlers {
        // Every spectrum, on the device's thread, in order; it must not wait
        // for anything the device's requests hold.
        std::function<void(const std::shared_ptr<const Delivered>&)> spectrum;
        // Every change of state or status, on the device's thread or a
        // request's, with the device's lock held: it must only take note.
        std::function<void(DeviceState, const std::string&)> state;
    };

    // How long a reopening waits after a failed one.
    static constexpr std::uint32_t REOPEN_MS = 2000;
    // How long a setting waits to be applied before the request returns (it
    // is applied before the next spectrum in any case): within the control
    // system's usual 3 s reply limit.
    static constexpr std::chrono::milliseconds SETTING_WAIT{2500};

    // Starts the device's thread, which opens the sensor at `place`; `clock`
    // paces the layer (null: the real one).
    Spectrometer(SensorPlace place, Handlers handlers, lx::Clock* clock = nullptr, const Resume& resume = {});
    // A device whose properties name no sensor: FAULT with `why`, for good.
    explicit Spectrometer(std::string why);
    ~Spectrometer();
    Spectrometer(const Spectrometer&) = delete;
    Spectrometer& operator=(const Spectrometer&) = delete;

    Snapshot Current() const;

    // Settings, checked against the model's limits (the LX5's before a
    // sensor was opened), in use from the next spectrum on. Each returns
    // once the setting is applied (at most SETTING_WAIT, while a spectrum is
    // taken), at once while the sensor is not reachable.
    Outcome SetExposure(long long exposure);
    Outcome SetAverage(long long scans);
    Outcome SetBoxcar(long long halfWidth);
    // 0 counts, 1 transmittance, 2 absorbance, 3 reflectance; a ratio needs
    // a reference.
    Outcome SetMode(long long mode);

    // Continuous acquisition: from ON; Stop ends the spectrum under way.
    Outcome Start();
    Outcome Stop();
    // One spectrum, from ON; returns once it was delivered.
    Outcome Acquire();
    // Taken at the current settings (between spectra while running).
    Outcome TakeDark();
    Outcome TakeReference();
    Outcome ClearDark();
    Outcome ClearReference();
    // Writes the calibration file as a new file `name` in `folder` (see
    // calibration_folder.h: never over a file, -2, -3, ... when the name is
    // taken) and gives its text and `written`, the path of the file made.
    Outcome SaveCalibration(const std::string& folder, const std::string& name, std::string& text,
                            std::string& written);

private:
    struct Job;

    void Work();
    // Opens the sensor; false (FAULT) when it cannot.
    bool OpenSensor();
    void AcquireOne();
    void RunJob(const std::shared_ptr<Job>& job);
    // The settings last written, into the station; with mutex_ held (the
    // station's setters only store the values).
    void ApplySettings();
    void Deliver(lxstation::Spectrum&& spectrum);
    void OnLayerEvent(const lxstation::Event& event);
    // Sets state and status and tells the handler; called with mutex_ held.
    void SetState(DeviceState state, const std::string& status);
    // The state a working sensor is in now.
    DeviceState Working(bool saturated) const;
    // "LX5 00012345", and what it does for the status: "LX5 00012345 on
    // /dev/ttyUSB0: idle". With mutex_ held.
    std::string Label() const;
    std::string Describe() const;

    // Runs `work` on the device's thread between spectra; waits for it up
    // to `limit`, then ends it (cancelling the layer's call) and says so.
    Outcome Run(std::function<Outcome(lxstation::Station&)> work, std::chrono::milliseconds limit,
                const std::string& what);
    // Refuses unless the state is one of `allowed`, with what to do.
    Outcome Allowed(const char* command, std::initializer_list<DeviceState> allowed) const;
    Outcome WaitApplied(std::unique_lock<std::mutex>& lock, std::uint64_t generation);
    Outcome SetSetting(lxstation::Setting setting, long long value, int Settings::*field);
    // How long one spectrum may take at the current settings, with room.
    std::chrono::milliseconds SpectrumLimit() const;

    const SensorPlace place_;
    Handlers handlers_;
    lx::Clock* clock_;
    lxstation::Station station_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    DeviceState state_ = DeviceState::Init;
    std::string status_;
    std::shared_ptr<const SensorFacts> sensor_;
    Settings wanted_;
    std::uint64_t wantedGeneration_ = 0;
    std::uint64_t appliedGeneration_ = 0;
    bool running_ = false;  // continuous acquisition asked for
    bool busy_ = false;     // the device's thread is in a call of the layer
    bool dark_ = false;     // as the station holds them
    bool reference_ = false;
    bool quit_ = false;
    std::deque<std::shared_ptr<Job>> jobs_;
    std::shared_ptr<const Delivered> latest_;
    std::deque<std::uint64_t> arrivals_;  // ms on clock_, the last few spectra of a continuous run
    std::uint64_t delivered_ = 0;
    std::uint64_t givenUp_ = 0;
    int index_ = 0;     // of the last spectrum of a continuous run
    std::string note_;  // the last gap or spectrum given up of the run, for the status

    std::thread thread_;
};

}  // namespace lxtango
