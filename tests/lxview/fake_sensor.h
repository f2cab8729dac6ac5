// A sensor that needs no line: 512 pixels, one Gaussian line over a dark
// offset, counts in proportion to the exposure; each acquisition takes
// `scanTime`. Can fall silent (acquisitions fail), can be cancelled, and
// records what it was asked.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "lxview/station.h"

namespace lxviewtest {

struct FakeState {
    std::atomic<int> lastExposure{-1};
    std::atomic<bool> silent{false};
    std::atomic<int> acquisitions{0};
    std::atomic<bool> cancelled{false};  // by Cancel(); every call then fails at once
    std::atomic<std::chrono::microseconds> scanTime{std::chrono::microseconds(2000)};
};

class FakeSensor final : public lxview::SensorLink {
public:
    explicit FakeSensor(FakeState& state) : state_(state) {}
    bool Init() override { return true; }
    SensorInfo Info() override {
        SensorInfo info{};
        std::strcpy(info.SensorName, "FAKE");
        std::strcpy(info.serialnumber, "0001");
        info.bandnumber = 512;
        info.a[0] = 0;
        info.a[1] = 0;
        info.a[2] = 1;
        info.a[3] = 400;  // 401 nm at pixel 1
        return info;
    }
    int Acquire(std::uint16_t* buffer, int exposure) override {
        // As the drivers do: a wait that a cancel ends within a few ms.
        const auto end = std::chrono::steady_clock::now() + state_.scanTime.load();
        while (std::chrono::steady_clock::now() < end && !state_.cancelled)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                end - std::chrono::steady_clock::now(), std::chrono::milliseconds(2)));
        state_.lastExposure = exposure;
        if (state_.silent || state_.cancelled) return 0;
        ++state_.acquisitions;
        for (int k = 0; k < 512; ++k) {
            const double line = 50.0 * exposure * std::exp(-0.5 * std::pow((k - 200) / 3.0, 2));
            buffer[k] = static_cast<std::uint16_t>(std::min(65535.0, 800.0 + line));
        }
        return 512;
    }
    int SearchExposure(int percent) override { return percent * 10; }
    int SearchLimit() const override { return 10000; }
    void Cancel() override { state_.cancelled = true; }
    bool Coefficients(double a[4]) override {
        const SensorInfo info = Info();
        for (int i = 0; i < 4; ++i) a[i] = info.a[i];
        return true;
    }

private:
    FakeState& state_;
};

}  // namespace lxviewtest
