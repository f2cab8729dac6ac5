#include "lxview/port_sensor.h"

#include <chrono>
#include <thread>

namespace lxview {
namespace {

class PortSensor final : public SensorLink {
public:
    PortSensor(lxcapture::Model model, const std::atomic<bool>& stop) : stop_(stop) {
        line_.shouldStop = [this] { return stop_.load(); };
        // The drivers go on polling a failed line until their deadlines pass:
        // keep that from spinning, and let the station drop the sensor when
        // the call returns.
        line_.onFailure = [this](const std::string&) {
            broken_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        sensor_ = lxcapture::Sensor::Create(model, line_, nullptr);
    }
    ~PortSensor() override {
        sensor_.reset();
        line_.Close();
    }
    lxcapture::SerialLine& line() { return line_; }

    bool Init() override { return sensor_->Init(); }
    SensorInfo Info() override { return sensor_->Info(); }
    int Acquire(std::uint16_t* buffer, int exposure) override { return sensor_->Acquire(buffer, exposure); }
    int SearchExposure(int percent) override { return sensor_->SearchExposure(percent); }
    int SearchLimit() const override { return sensor_->SearchLimit(); }
    bool Coefficients(double a[4]) override { return sensor_->Coefficients(a); }
    void Cancel() override { sensor_->Cancel(); }
    bool Broken() const override { return broken_; }

private:
    const std::atomic<bool>& stop_;
    lxcapture::SerialLine line_;
    std::unique_ptr<lxcapture::Sensor> sensor_;
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<SensorLink> OpenPortSensor(const std::string& port, lxcapture::Model model, int baud,
                                           const std::atomic<bool>& stop, std::string& why) {
    auto sensor = std::make_unique<PortSensor>(model, stop);
    if (sensor->line().Open(port, baud, why) != lxcapture::SerialLine::OpenResult::Ok) return nullptr;
    return sensor;
}

}  // namespace lxview
