// The C interface end to end against an emulated sensor in this process, on
// a virtual clock: what the sensor is, settings, spectra with dark and
// reference, the reason of a failure, cancel, a stream with its callback,
// the calibration. The handle is opened on the emulated line from here
// (on a virtual clock, with faults the test turns on and off); every
// other step goes through the C functions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulated_line.h"
#include "lxstation.h"
#include "station/handle.h"

namespace {

using lxtest::FaultyDevice;

std::string LastError(LXStation* h, std::int32_t* status = nullptr) {
    char text[LXSTATION_TEXT];
    const std::int32_t last = LXStationLastError(h, text, sizeof text);
    if (status != nullptr) *status = last;
    return text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CApi : public ::testing::Test {
protected:
    void SetUp() override {
        dir = ::testing::TempDir() + "station_c_api_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto made = lxtest::EmulatedLx5();
        device = made.get();
        lxstation::OpenRequest request;
        request.modelGiven = true;
        lxstation::Failure why;
        ASSERT_TRUE(h->station.OpenLine(std::make_unique<lxtest::EmulatedLine>(std::move(made), clock), request, why))
            << why.reason;
    }
    void TearDown() override {
        LXStationDestroy(h);
        std::filesystem::remove_all(dir);
    }

    lxtest::VirtualClock clock;
    LXStation* h = new LXStation(&clock);
    FaultyDevice* device = nullptr;
    std::string dir;
    static LXStationSpectrum spectrum;
};
LXStationSpectrum CApi::spectrum;

TEST_F(CApi, WhatTheSensorIsAndItsSpectraWithDarkAndReference) {
    LXStationInfo info{};
    ASSERT_EQ(LXStationGetInfo(h, &info), LX_OK);
    EXPECT_EQ(info.model, LXSTATION_LX5);
    EXPECT_EQ(info.pixels, 512);
    EXPECT_EQ(info.fullScale, 65535);
    EXPECT_STREQ(info.name, "LX5");
    EXPECT_STREQ(info.serialNumber, "00012345");
    EXPECT_STREQ(info.port, "the emulator");
    EXPECT_EQ(info.coefficients[3], 338.6);
    std::vector<double> axis(600, -1.0);
    EXPECT_EQ(LXStationGetWavelengths(h, axis.data(), 4), 512) << "the count, even when the room is less";
    EXPECT_EQ(axis[4], -1.0) << "nothing past the room given";
    EXPECT_EQ(LXStationGetWavelengths(h, axis.data(), 600), 512);
    EXPECT_DOUBLE_EQ(axis[0], 1.5e-9 - 1.1e-4 + 1.345 + 338.6);

    ASSERT_EQ(LXStationSetExposure(h, 150), LX_OK);
    ASSERT_EQ(LXStationSetAverage(h, 3), LX_OK);
    ASSERT_EQ(LXStationAcquire(h, &spectrum), LX_OK) << LastError(h);
    EXPECT_EQ(spectrum.index, 0);
    EXPECT_EQ(spectrum.pixels, 512);
    EXPECT_EQ(spectrum.scans, 3);
    EXPECT_EQ(spectrum.attempts, 3);
    EXPECT_EQ(spectrum.saturatedScans, 0);
    EXPECT_EQ(spectrum.wavelengths[511], axis[511]);
    EXPECT_EQ(spectrum.wavelengths[512], 0.0) << "the rest of the arrays zero";
    EXPECT_GT(spectrum.utcMs, 1700000000000LL);
    for (int k = 0; k < 512; ++k) ASSERT_EQ(spectrum.values[k], spectrum.counts[k]) << "counts, no dark";
    // The emulator's brightest line lies at 39 % of the detector.
    ASSERT_GE(spectrum.peakCount, 1);
    int brightest = 0;
    for (int p = 1; p < spectrum.peakCount; ++p)
        if (spectrum.peaks[p].height > spectrum.peaks[brightest].height) brightest = p;
    EXPECT_NEAR(spectrum.peaks[brightest].pixel, std::lround(0.39 * 512), 1.5);

    // The dark taken behind the shutter, saved, loaded back and subtracted.
    ASSERT_EQ(LXStationSetShutter(h, 0), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationTakeDark(h), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationSetShutter(h, 1), LX_OK) << LastError(h);
    const std::string darkFile = dir + "dark.csv";
    ASSERT_EQ(LXStationSaveDark(h, darkFile.c_str()), LX_OK) << LastError(h);
    const std::string darkText = ReadFile(darkFile);
    EXPECT_EQ(darkText.rfind("# device: LX5 00012345\n# model: lx5\n# exposure: 150\n", 0), 0u)
        << darkText.substr(0, 300);
    ASSERT_EQ(LXStationClearDark(h), LX_OK);
    ASSERT_EQ(LXStationLoadDark(h, darkFile.c_str()), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationAcquire(h, &spectrum), LX_OK);
    for (int k = 0; k < 512; ++k)
        ASSERT_NEAR(spectrum.values[k], spectrum.counts[k] - 800.0, 60.0) << "pixel " << k + 1 << ": less the dark";

    ASSERT_EQ(LXStationSetMode(h, LXSTATION_ABSORBANCE), LX_OK);
    std::int32_t status = 0;
    EXPECT_EQ(LXStationAcquire(h, &spectrum), LX_BAD_ARGUMENT);
    EXPECT_EQ(LastError(h, &status), "absorbance needs a reference: take or load one first");
    ASSERT_EQ(LXStationTakeReference(h), LX_OK);
    ASSERT_EQ(LXStationAcquire(h, &spectrum), LX_OK);
    EXPECT_NEAR(spectrum.values[200], 0.0, 0.05) << "nothing in the beam absorbs";
    EXPECT_EQ(LXStationLoadReference(h, (dir + "none.csv").c_str()), LX_FILE);
    EXPECT_EQ(LastError(h).rfind("cannot read " + dir + "none.csv", 0), 0u) << LastError(h);
}

// The basic path says what went wrong without any callback.
// ... and each retry of a lone call reaches the event callback, on the
// calling thread, with its reason.
TEST_F(CApi, AFailureCarriesItsReasonAndStatus) {
    struct Heard {
        std::vector<LXStationEvent> retries;
        std::thread::id thread;
        int others = 0;  // events of the kinds not asked for
    } heard;
    auto callback = [](void* user, const LXStationEvent* event) {
        auto* h = static_cast<Heard*>(user);
        h->thread = std::this_thread::get_id();
        if (event->kind == LXSTATION_EVENT_RETRY) h->retries.push_back(*event);
        if (event->kind != LXSTATION_EVENT_RETRY) ++h->others;
    };
    ASSERT_EQ(LXStationSetEventCallback(h, callback, &heard, 1 << LXSTATION_EVENT_RETRY), LX_OK);
    ASSERT_EQ(LXStationSetRetries(h, 1), LX_OK);
    device->Spoil(lxsim::FaultKind::Silence);
    EXPECT_EQ(LXStationAcquire(h, &spectrum), LX_TIMEOUT);
    std::int32_t status = 0;
    EXPECT_EQ(LastError(h, &status), "no reply (9 requests in 32.0 s)");
    EXPECT_EQ(status, LX_TIMEOUT);
    EXPECT_STREQ(LXStationStatusText(status), "no reply within the time limit");
    ASSERT_EQ(heard.retries.size(), 1u);
    EXPECT_EQ(heard.retries[0].attempt, 1);
    EXPECT_EQ(heard.retries[0].status, LX_TIMEOUT);
    EXPECT_NE(std::string(heard.retries[0].text).find("no reply"), std::string::npos) << heard.retries[0].text;
    EXPECT_EQ(heard.thread, std::this_thread::get_id());
    device->Heal();
    EXPECT_EQ(LXStationSetEventCallback(h, nullptr, nullptr, LXSTATION_EVENTS_ALL), LX_OK);
    EXPECT_EQ(LXStationAcquire(h, &spectrum), LX_OK);
    EXPECT_EQ(LastError(h, &status), "");
    EXPECT_EQ(status, LX_OK);
    EXPECT_EQ(heard.retries.size(), 1u);
    EXPECT_EQ(heard.others, 0);
}

// A cancel during a call ends it; one made while no call runs affects no
// later call.
TEST_F(CApi, CancelEndsTheRunningCallOnly) {
    device->Spoil(lxsim::FaultKind::Silence);
    const std::uint64_t began = clock.Now();
    clock.OnAdvance([this, at = began + 100](std::uint64_t now) {
        if (now >= at) LXStationCancel(h);
    });
    EXPECT_EQ(LXStationAcquire(h, &spectrum), LX_CANCELLED);
    clock.OnAdvance(nullptr);
    EXPECT_LT(clock.Now() - began, 200u);
    device->Heal();
    EXPECT_EQ(LXStationCancel(h), LX_OK);
    EXPECT_EQ(LXStationAcquire(h, &spectrum), LX_OK) << LastError(h);
}

// A stream: every spectrum to the callback on the stream's thread, and
// into the series files; the handle refuses other calls meanwhile; a stop
// ends the files with their partial line.
TEST_F(CApi, AStreamDeliversEachSpectrumToItsCallback) {
    struct Heard {
        std::mutex mutex;
        std::vector<LXStationEvent> events;
        std::vector<int> pixels;
        std::atomic<bool> hold{true};
        std::atomic<int> spectra{0};
    } heard;
    auto callback = [](void* user, const LXStationEvent* event) {
        auto* h = static_cast<Heard*>(user);
        {
            std::lock_guard<std::mutex> lock(h->mutex);
            h->events.push_back(*event);
            if (event->kind == LXSTATION_EVENT_SPECTRUM) h->pixels.push_back(event->spectrum->pixels);
        }
        if (event->kind == LXSTATION_EVENT_SPECTRUM && ++h->spectra == 2)
            while (h->hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const std::string csv = dir + "s.csv", jsonl = dir + "s.jsonl";
    ASSERT_EQ(LXStationStreamStart(h, 100, 0.5, 0, 0, csv.c_str(), jsonl.c_str(), callback, &heard), LX_OK)
        << LastError(h);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.spectra.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(heard.spectra.load(), 2);
    EXPECT_EQ(LXStationStreamRunning(h), 1);
    EXPECT_EQ(LXStationAcquire(h, &spectrum), LX_BAD_ARGUMENT);
    EXPECT_EQ(LastError(h), "a stream is running: stop it first");
    EXPECT_EQ(LXStationStreamStart(h, 1, 0, 0, 0, nullptr, nullptr, callback, &heard), LX_BAD_ARGUMENT);
    EXPECT_EQ(LXStationSetEventCallback(h, callback, &heard, LXSTATION_EVENTS_ALL), LX_BAD_ARGUMENT);
    EXPECT_EQ(LXStationCancel(h), LX_OK);
    heard.hold = false;
    EXPECT_EQ(LXStationStreamStop(h), LX_OK);
    EXPECT_EQ(LXStationStreamRunning(h), 0);

    std::lock_guard<std::mutex> lock(heard.mutex);
    EXPECT_EQ(heard.pixels, (std::vector<int>{512, 512}));
    ASSERT_FALSE(heard.events.empty());
    EXPECT_EQ(heard.events.back().kind, LXSTATION_EVENT_STATE);
    EXPECT_EQ(heard.events.back().state, LXSTATION_STATE_IDLE);
    int index = 0;
    for (const LXStationEvent& e : heard.events) {
        if (e.kind == LXSTATION_EVENT_SPECTRUM) {
            EXPECT_EQ(e.index, ++index);
        }
    }
    EXPECT_NE(ReadFile(csv).find("\n# partial: interrupted after 2 spectra\n"), std::string::npos);
    EXPECT_NE(ReadFile(jsonl).find("\n{\"partial\":{\"reason\":\"interrupted\",\"spectra\":2}}\n"), std::string::npos);
    // The handle is the caller's again.
    EXPECT_EQ(LXStationAcquire(h, &spectrum), LX_OK) << LastError(h);
}

TEST_F(CApi, TheCalibrationSavedAndWrittenOnlyToItsSensor) {
    const std::string saved = dir + "cal.json", other = dir + "other.json", wanted = dir + "new.json";
    ASSERT_EQ(LXStationSaveCalibration(h, saved.c_str()), LX_OK) << LastError(h);
    std::string text = ReadFile(saved);
    EXPECT_NE(text.find("\"coefficients\":[1.5e-09,-0.00011,1.345,338.6]}"), std::string::npos) << text;
    // A file a script wrote with indentation, for another sensor.
    std::ofstream(other) << "{\n  \"model\": \"lx5\",\n  \"name\": \"LX5\",\n  \"serial_number\": \"77777777\",\n"
                            "  \"date\": \"2024-05-01T12:00:00Z\",\n  \"coefficients\": [0, 0, 1, 400]\n}\n";
    EXPECT_EQ(LXStationWriteCalibration(h, other.c_str(), 0), LX_OTHER_SENSOR);
    EXPECT_EQ(LastError(h), "the calibration is for serial number 77777777, the sensor is LX5 00012345");
    std::ofstream(wanted) << text.substr(0, text.find("338.6")) << "400.25]}\n";
    ASSERT_EQ(LXStationWriteCalibration(h, wanted.c_str(), 0), LX_OK) << LastError(h);
    LXStationInfo info{};
    ASSERT_EQ(LXStationGetInfo(h, &info), LX_OK);
    EXPECT_EQ(info.coefficients[3], 400.25) << "as the device reports it after the write";
    int backups = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        backups += entry.path().filename().string().rfind("calibration-00012345-previous-", 0) == 0;
    EXPECT_EQ(backups, 1);
}

}  // namespace
