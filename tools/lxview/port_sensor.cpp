#include "lxview/port_sensor.h"

#include <algorithm>
#include <chrono>

namespace lxview {
namespace {

// One wait of the layer's reconnect, or for the sensor at start-up: long
// enough for any return an emulator's options can ask for (at most an
// hour), and still bounded; cancelling ends the wait at once. When it runs
// out the next spectrum (or open) waits again: a sensor is waited for as
// long as lxview runs.
constexpr std::chrono::hours RETURN_WAIT{2};

class PortSensor final : public SensorLink {
public:
    explicit PortSensor(lxstation::OpenRequest request) : request_(std::move(request)) { Prepare(); }
    explicit PortSensor(const lxsim::EmulatorConfig& emulator)
        : emulator_(std::make_unique<lxsim::EmulatorConfig>(emulator)) {
        Prepare();
    }

    // A port not there yet, or a sensor without power, is waited for by the
    // layer (a try every 200 ms); the page hears why each try failed.
    bool Init() override {
        lxstation::Failure failure;
        if (emulator_ ? station_.OpenEmulator(*emulator_, failure)
                      : station_.OpenWaiting(request_, RETURN_WAIT, failure))
            return true;
        Fail(failure);
        return false;
    }
    SensorInfo Info() override { return station_.Info(); }
    bool Acquire(int exposure, int average, Scans& out) override {
        std::string error;
        if ((exposure != station_.Exposure() && !station_.SetExposure(exposure, error)) ||
            (average != station_.Average() && !station_.SetAverage(average, error))) {
            why_ = error;
            return false;
        }
        lxstation::Failure failure;
        if (!station_.Acquire(spectrum_, failure)) {
            Fail(failure);
            return false;
        }
        // In counts, without boxcar: the station's own settings stay at the
        // layer's defaults, and lxview processes what it shows.
        out.mean = spectrum_.counts;
        out.scans = spectrum_.scans;
        out.saturated = spectrum_.Saturated();
        return true;
    }
    int SearchExposure(int percent) override {
        lxstation::Failure failure;
        const int found = station_.SearchExposure(percent, failure);
        if (found <= 0) Fail(failure);
        return found;
    }
    bool Coefficients(double a[4]) override {
        std::copy(station_.Coefficients().begin(), station_.Coefficients().end(), a);
        return true;
    }
    // The layer's cancel only sets flags: safe from any thread, and it holds
    // for every later call too (the station is stopping).
    void Cancel() override { station_.Cancel(); }
    lxstation::Model GetModel() const override { return station_.GetModel(); }
    std::string Why() const override { return why_; }

private:
    // The layer's reconnect, for ports and the emulator alike: a lost line
    // is waited for, and only the same sensor (name, serial number, pixels)
    // is taken back.
    void Prepare() {
        station_.SetReconnect(true, RETURN_WAIT);
        station_.SetEventHandler([this](const lxstation::Event& event) {
            if (event.kind == lxstation::EventKind::Retry && !station_.IsOpen())
                Waiting(event.text);
            else if (event.kind == lxstation::EventKind::State && event.state == lxstation::State::Reconnecting)
                Away(true, {});
            else if (event.kind == lxstation::EventKind::Gap)
                Away(false, {});
        });
    }

    void Fail(const lxstation::Failure& failure) {
        why_ = failure.reason.empty() ? failure.StatusText() : failure.reason;
        // The wait ended without the sensor (another one answered, or the
        // time ran out): still away; the next spectrum waits again. Other
        // failures were already tried again by the layer.
        if (failure.status == LX_OTHER_SENSOR || failure.status == LX_LINE_GONE) Away(true, why_);
    }

    lxstation::OpenRequest request_;
    std::unique_ptr<lxsim::EmulatorConfig> emulator_;  // null: the port of request_
    lxstation::Station station_;
    lxstation::Spectrum spectrum_;
    std::string why_;
};

}  // namespace

std::unique_ptr<SensorLink> OpenPortSensor(const lxstation::OpenRequest& request) {
    return std::make_unique<PortSensor>(request);
}

std::unique_ptr<SensorLink> OpenEmulatorSensor(const lxsim::EmulatorConfig& config) {
    return std::make_unique<PortSensor>(config);
}

}  // namespace lxview
