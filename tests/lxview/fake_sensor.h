// A sensor that needs no line: 512 pixels, one Gaussian line over a dark
// offset, counts in proportion to the exposure; each scan takes `scanTime`.
// Can fall silent (acquisitions fail), lose its line and come back as the
// layer does (the same sensor, or another one that is refused), can be
// cancelled, and records what it was asked.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "lxview/station.h"

namespace lxviewtest {

struct FakeState {
    std::atomic<int> lastExposure{-1};
    std::atomic<bool> silent{false};
    std::atomic<int> acquisitions{0};
    std::atomic<bool> cancelled{false};  // by Cancel(); every call then fails at once
    std::atomic<int> serialNumber{1};    // another number: another sensor on the same port
    std::atomic<bool> lineLost{false};   // the layer waits for the line
    std::atomic<std::chrono::microseconds> scanTime{std::chrono::microseconds(2000)};
};

class FakeSensor final : public lxview::SensorLink {
public:
    explicit FakeSensor(FakeState& state) : state_(state), first_(state.serialNumber.load()) {}
    // A silent sensor does not answer its start-up queries either.
    bool Init() override { return !state_.silent; }
    SensorInfo Info() override {
        SensorInfo info{};
        std::strcpy(info.SensorName, "FAKE");
        std::snprintf(info.serialnumber, sizeof info.serialnumber, "%s", Serial(state_.serialNumber).c_str());
        info.bandnumber = 512;
        info.a[0] = 0;
        info.a[1] = 0;
        info.a[2] = 1;
        info.a[3] = 400;  // 401 nm at pixel 1
        return info;
    }
    bool Acquire(int exposure, int average, lxview::Scans& out) override {
        if (state_.lineLost || away_) {
            // The layer's reconnect: away until the line is back, and then
            // only the sensor first opened is taken back.
            if (!away_) Away(true, {});
            away_ = true;
            while (state_.lineLost && !state_.cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (state_.cancelled) return false;
            if (state_.serialNumber != first_) {
                why_ = "another sensor came back on /dev/fake: FAKE " + Serial(state_.serialNumber) +
                       " with 512 pixels, not FAKE " + Serial(first_) + " with 512";
                Away(true, why_);
                return false;
            }
            away_ = false;
            Away(false, {});
        }
        out.mean.assign(512, 0.0);
        out.scans = 0;
        out.saturated = false;
        for (int scan = 0; scan < average; ++scan) {
            // As the drivers do: a wait that a cancel ends within a few ms.
            const auto end = std::chrono::steady_clock::now() + state_.scanTime.load();
            while (std::chrono::steady_clock::now() < end && !state_.cancelled)
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    end - std::chrono::steady_clock::now(), std::chrono::milliseconds(2)));
            state_.lastExposure = exposure;
            if (state_.silent || state_.cancelled) {
                why_ = "no reply";
                return false;
            }
            ++state_.acquisitions;
            for (int k = 0; k < 512; ++k) {
                const double line = 50.0 * exposure * std::exp(-0.5 * std::pow((k - 200) / 3.0, 2));
                const double count = std::min(65535.0, std::floor(800.0 + line));
                out.saturated = out.saturated || count >= 65535.0;
                out.mean[static_cast<std::size_t>(k)] += count / average;
            }
            ++out.scans;
        }
        return true;
    }
    std::string Why() const override { return why_; }
    int SearchExposure(int percent) override { return percent * 10; }
    int SearchLimit() const override { return 10000; }
    void Cancel() override { state_.cancelled = true; }
    bool Coefficients(double a[4]) override {
        const SensorInfo info = Info();
        for (int i = 0; i < 4; ++i) a[i] = info.a[i];
        return true;
    }

private:
    static std::string Serial(int number) {
        char text[8];
        std::snprintf(text, sizeof text, "%04d", number % 10000);
        return text;
    }

    FakeState& state_;
    const int first_;    // the sensor opened: the one taken back
    bool away_ = false;  // the acquiring thread's: the layer waits for the sensor
    std::string why_;
};

}  // namespace lxviewtest
