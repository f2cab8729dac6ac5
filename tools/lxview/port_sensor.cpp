#include "lxview/port_sensor.h"

#include <algorithm>
#include <chrono>

namespace lxview {
namespace {

// Long enough for any return an emulator's options can ask for (at most an
// hour), and still bounded; cancelling ends the wait at once.
constexpr std::chrono::hours EMULATOR_RETURN_WAIT{2};

class PortSensor final : public SensorLink {
public:
    explicit PortSensor(lxstation::OpenRequest request) : request_(std::move(request)) {}
    explicit PortSensor(const lxsim::EmulatorConfig& emulator)
        : emulator_(std::make_unique<lxsim::EmulatorConfig>(emulator)) {
        station_.SetReconnect(true, EMULATOR_RETURN_WAIT);
    }

    bool Init() override {
        lxstation::Failure failure;
        if (emulator_ ? station_.OpenEmulator(*emulator_, failure) : station_.Open(request_, failure)) return true;
        Fail(failure);
        return false;
    }
    SensorInfo Info() override { return station_.Info(); }
    int Acquire(std::uint16_t* buffer, int exposure) override {
        std::string error;
        if (exposure != station_.Exposure() && !station_.SetExposure(exposure, error)) {
            why_ = error;
            return 0;
        }
        lxstation::Failure failure;
        if (!station_.Acquire(spectrum_, failure)) {
            Fail(failure);
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(spectrum_.raw.size(), 2048);
        std::copy_n(spectrum_.raw.begin(), n, buffer);
        return static_cast<int>(n);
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
    bool Broken() const override { return broken_; }
    lxstation::Model GetModel() const override { return station_.GetModel(); }
    std::string Why() const override { return why_; }

private:
    void Fail(const lxstation::Failure& failure) {
        why_ = failure.reason.empty() ? failure.StatusText() : failure.reason;
        // A line gone is connected anew; other failures were already tried
        // again by the layer.
        if (failure.status == LX_LINE_GONE || failure.status == LX_PORT_MISSING) broken_ = true;
    }

    lxstation::OpenRequest request_;
    std::unique_ptr<lxsim::EmulatorConfig> emulator_;  // null: the port of request_
    lxstation::Station station_;
    lxstation::Spectrum spectrum_;
    std::string why_;
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<SensorLink> OpenPortSensor(const lxstation::OpenRequest& request) {
    return std::make_unique<PortSensor>(request);
}

std::unique_ptr<SensorLink> OpenEmulatorSensor(const lxsim::EmulatorConfig& config) {
    return std::make_unique<PortSensor>(config);
}

}  // namespace lxview
