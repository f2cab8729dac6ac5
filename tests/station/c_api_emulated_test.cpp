// The C interface end to end against an emulated sensor in this process, on
// a virtual clock: what the sensor is, settings, spectra with dark and
// reference, the reason of a failure, cancel, a stream with its callback,
// the calibration. The handle is opened on the emulated line from here
// (on a virtual clock, with faults the test turns on and off); every
// other step goes through the C functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulated_line.h"
#include "files/hdf5_series.h"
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
    // The emulator's five lines, one peak each; the brightest lies at 39 %
    // of the detector (buffer element 200, pixel 201).
    ASSERT_EQ(spectrum.peakCount, 5);
    int brightest = 0;
    for (int p = 1; p < spectrum.peakCount; ++p)
        if (spectrum.peaks[p].height > spectrum.peaks[brightest].height) brightest = p;
    EXPECT_NEAR(spectrum.peaks[brightest].pixel, std::lround(0.39 * 512) + 1, 1.5);

    // The dark taken behind the shutter, saved, loaded back and subtracted.
    ASSERT_EQ(LXStationSetShutter(h, 0), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationTakeDark(h), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationSetShutter(h, 1), LX_OK) << LastError(h);
    const std::string darkFile = dir + "dark.csv";
    ASSERT_EQ(LXStationSaveDark(h, darkFile.c_str()), LX_OK) << LastError(h);
    const std::string darkText = ReadFile(darkFile);
    EXPECT_EQ(darkText.rfind("# device: LX5 00012345\n# model: lx5\n# serial number: 00012345\n"
                             "# exposure: 150 device units\n# scans per spectrum: 3\n# boxcar: 0\n# dark: none\n"
                             "# reference: none\n",
                             0),
              0u)
        << darkText.substr(0, 300);
    // The same file as bytes in memory, and read back from them; another
    // sensor's refused with the same reason as its file.
    const std::int32_t length = LXStationSaveDarkBytes(h, nullptr, 0);
    ASSERT_EQ(length, static_cast<std::int32_t>(darkText.size()));
    std::string bytes(static_cast<std::size_t>(length) + 1, '#');
    EXPECT_EQ(LXStationSaveDarkBytes(h, &bytes[0], length - 1), length) << "the length, though cut to the capacity";
    EXPECT_EQ(bytes.substr(0, static_cast<std::size_t>(length - 1)), darkText.substr(0, darkText.size() - 1));
    EXPECT_EQ(bytes[static_cast<std::size_t>(length - 1)], '#') << "nothing past the capacity";
    ASSERT_EQ(LXStationSaveDarkBytes(h, &bytes[0], length + 1), length);
    EXPECT_EQ(bytes.substr(0, static_cast<std::size_t>(length)), darkText);
    EXPECT_EQ(LXStationSaveReferenceBytes(h, nullptr, 0), -LX_BAD_ARGUMENT);
    EXPECT_EQ(LastError(h), "no reference is held");
    ASSERT_EQ(LXStationClearDark(h), LX_OK);
    ASSERT_EQ(LXStationLoadDarkBytes(h, darkText.data(), length, "dark.csv"), LX_OK) << LastError(h);
    EXPECT_EQ(LXStationSaveDarkBytes(h, &bytes[0], length), length);
    EXPECT_EQ(bytes.substr(0, static_cast<std::size_t>(length)), darkText) << "loaded and saved: the same bytes";
    std::string other = darkText;
    for (const char* from : {"# device: LX5 00012345", "# serial number: 00012345"}) {
        const std::size_t at = other.find(from);
        ASSERT_NE(at, std::string::npos);
        other.replace(at + std::strlen(from) - 5, 5, "99999");
    }
    EXPECT_EQ(LXStationLoadReferenceBytes(h, other.data(), static_cast<std::int32_t>(other.size()), "dark.csv"),
              LX_FILE);
    EXPECT_EQ(LastError(h), "dark.csv was taken with LX5 00099999, not with this LX5 00012345");
    EXPECT_EQ(LXStationLoadDarkBytes(h, nullptr, 5, "x.csv"), LX_BAD_ARGUMENT);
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

// How a stream ended stays readable apart from the last error: the calls
// made after it, failed or not, and closing the sensor leave it; the next
// stream clears it.
TEST_F(CApi, AStreamsOutcomeOutlivesTheCallsAfterIt) {
    const auto outcome = [this](std::int32_t& status) {
        char text[LXSTATION_TEXT];
        status = LXStationStreamOutcome(h, text, sizeof text);
        return std::string(text);
    };
    std::int32_t status = -1;
    EXPECT_EQ(outcome(status), "") << "none has run";
    EXPECT_EQ(status, LX_OK);
    EXPECT_EQ(LXStationStreamOutcome(nullptr, nullptr, 0), LX_BAD_ARGUMENT);

    auto ignore = [](void*, const LXStationEvent*) {};
    const auto waitForEnd = [this] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (LXStationStreamRunning(h) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return LXStationStreamRunning(h) == 0;
    };
    ASSERT_EQ(LXStationSetRetries(h, 0), LX_OK);
    device->Spoil(lxsim::FaultKind::Silence);
    ASSERT_EQ(LXStationStreamStart(h, 5, 0, 0, 1, nullptr, nullptr, ignore, nullptr), LX_OK) << LastError(h);
    ASSERT_TRUE(waitForEnd());
    device->Heal();
    const std::string failure = outcome(status);
    EXPECT_EQ(status, LX_TIMEOUT);
    EXPECT_EQ(failure.rfind("no reply (", 0), 0u) << failure;

    // A call that succeeds, one that fails, the stop, closing: the last
    // error follows each; the outcome stays.
    EXPECT_EQ(LXStationSetExposure(h, 150), LX_OK);
    EXPECT_EQ(LXStationLastError(h, nullptr, 0), LX_OK);
    EXPECT_EQ(outcome(status), failure);
    EXPECT_EQ(status, LX_TIMEOUT);
    EXPECT_EQ(LXStationLoadDark(h, (dir + "none.csv").c_str()), LX_FILE);
    EXPECT_EQ(outcome(status), failure);
    EXPECT_EQ(status, LX_TIMEOUT);
    EXPECT_EQ(LXStationStreamStop(h), LX_OK);
    EXPECT_EQ(LastError(h, &status), failure) << "the stop says it as it did";
    EXPECT_EQ(status, LX_TIMEOUT);
    EXPECT_EQ(LXStationSetExposure(h, 100), LX_OK);
    LXStationClose(h);
    EXPECT_EQ(outcome(status), failure);
    EXPECT_EQ(status, LX_TIMEOUT);
    // The room given is respected, the text cut and terminated.
    char small[4];
    EXPECT_EQ(LXStationStreamOutcome(h, small, sizeof small), LX_TIMEOUT);
    EXPECT_STREQ(small, "no ");
    // The next stream, which ends well, clears it.
    ASSERT_EQ(LXStationOpenEmulator(h, LXSTATION_LX5), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationSetExposure(h, 1), LX_OK);
    ASSERT_EQ(LXStationStreamStart(h, 1, 0, 0, 1, nullptr, nullptr, ignore, nullptr), LX_OK) << LastError(h);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(outcome(status), "");
    EXPECT_EQ(status, LX_OK);
}

// The pull form: the caller's thread takes the events one call at a time.

// What a pull stream hands over: the kinds asked for, in order, and always
// the last event.
struct Taken {
    std::vector<LXStationEvent> events;
    std::vector<int> spectra;   // their indices
    std::int32_t last = LX_OK;  // what the call after the last event said
};

Taken TakeAll(LXStation* h, std::int32_t timeoutMs = 10000) {
    Taken taken;
    for (;;) {
        LXStationEvent event;
        const std::int32_t status = LXStationStreamNext(h, &event, timeoutMs);
        if (status != LX_OK) {
            taken.last = status;
            return taken;
        }
        taken.events.push_back(event);
        if (event.kind == LXSTATION_EVENT_SPECTRUM) {
            EXPECT_NE(event.spectrum, nullptr);
            if (event.spectrum == nullptr) continue;
            EXPECT_EQ(event.spectrum->index, event.index);
            EXPECT_EQ(event.spectrum->pixels, 512);
            EXPECT_GT(event.spectrum->values[100], 0.0);
            EXPECT_EQ(event.spectrum->values[512], 0.0) << "past the pixels, 0";
            taken.spectra.push_back(event.index);
        }
    }
}

int CsvRows(const std::string& path) {
    std::istringstream lines(ReadFile(path));
    int rows = 0;
    for (std::string line; std::getline(lines, line);) rows += !line.empty() && std::isdigit(line[0]) != 0;
    return rows;
}

TEST_F(CApi, APullStreamHandsOverTheKindsAskedForInOrderAndThenItsEnd) {
    const std::int32_t spectrumBit = 1 << LXSTATION_EVENT_SPECTRUM, stateBit = 1 << LXSTATION_EVENT_STATE;
    struct Case {
        const char* name;
        std::int32_t kinds;
        bool states;   // acquiring states between the spectra
        bool spectra;  // the spectra themselves
    };
    for (const Case& c :
         {Case{"every kind", LXSTATION_EVENTS_ALL, true, true}, Case{"spectra alone", spectrumBit, false, true},
          Case{"states alone", stateBit, true, false}, Case{"the end alone", 0, false, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(LXStationStreamBegin(h, 5, 0, 0, 0, nullptr, nullptr, c.kinds), LX_OK) << LastError(h);
        const Taken taken = TakeAll(h);
        EXPECT_EQ(taken.last, LX_BAD_ARGUMENT) << "after the last event, nothing more";
        ASSERT_FALSE(taken.events.empty());
        EXPECT_EQ(taken.events.back().kind, LXSTATION_EVENT_STATE);
        EXPECT_EQ(taken.events.back().state, LXSTATION_STATE_IDLE);
        EXPECT_EQ(taken.spectra, c.spectra ? std::vector<int>({1, 2, 3, 4, 5}) : std::vector<int>());
        int acquiring = 0;
        for (const LXStationEvent& e : taken.events) {
            acquiring += e.kind == LXSTATION_EVENT_STATE && e.state == LXSTATION_STATE_ACQUIRING;
            if (c.spectra && c.states && e.kind == LXSTATION_EVENT_SPECTRUM) {
                // Each spectrum after the state that announced it.
                EXPECT_EQ(acquiring, e.index);
            }
        }
        EXPECT_EQ(acquiring, c.states ? 5 : 0);
        EXPECT_EQ(LXStationStreamStop(h), LX_OK);
        EXPECT_EQ(LastError(h), "");
    }
    // The handle is the caller's again; nothing is left to take.
    LXStationEvent event;
    EXPECT_EQ(LXStationAcquire(h, &spectrum), LX_OK) << LastError(h);
    EXPECT_EQ(LXStationStreamNext(h, &event, 0), LX_BAD_ARGUMENT);
}

TEST_F(CApi, APullStreamRefusesWhatDoesNotFit) {
    LXStationEvent event;
    EXPECT_EQ(LXStationStreamNext(h, &event, 0), LX_BAD_ARGUMENT) << "no stream begun";
    EXPECT_EQ(LXStationStreamNext(nullptr, &event, 0), LX_BAD_ARGUMENT);
    EXPECT_EQ(LXStationStreamBegin(h, 0, 0, 0, 0, nullptr, nullptr, LXSTATION_EVENTS_ALL), LX_BAD_ARGUMENT);
    EXPECT_EQ(LXStationStreamBegin(h, 1, 0, 0, 0, (dir + "none/s.csv").c_str(), nullptr, LXSTATION_EVENTS_ALL),
              LX_FILE);
    EXPECT_EQ(LXStationStreamNext(h, &event, 0), LX_BAD_ARGUMENT) << "a stream that did not start";
    ASSERT_EQ(LXStationStreamBegin(h, 2147483647, 0, 0, 0, nullptr, nullptr, 0), LX_OK) << LastError(h);
    EXPECT_EQ(LXStationStreamNext(h, nullptr, 0), LX_BAD_ARGUMENT);
    EXPECT_EQ(LXStationStreamNext(h, &event, -1), LX_BAD_ARGUMENT);
    EXPECT_EQ(LXStationStreamNext(h, &event, 86400001), LX_BAD_ARGUMENT);
    EXPECT_EQ(LXStationStreamBegin(h, 3, 0, 0, 0, nullptr, nullptr, 0), LX_BAD_ARGUMENT) << "one runs";
    EXPECT_EQ(LXStationStreamStop(h), LX_OK);
    // A stream with a callback leaves nothing to take here.
    auto ignore = [](void*, const LXStationEvent*) {};
    ASSERT_EQ(LXStationStreamStart(h, 2, 0, 0, 0, nullptr, nullptr, ignore, nullptr), LX_OK);
    EXPECT_EQ(LXStationStreamNext(h, &event, 0), LX_BAD_ARGUMENT);
    EXPECT_EQ(LXStationStreamStop(h), LX_OK);
}

// A waiter with nothing to take times out; a cancel or a stop from another
// thread ends the stream and wakes it with the last event, long before its
// time-out.
TEST_F(CApi, APullStreamTimesOutAndIsWokenByACancelOrAStop) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "cancel");
        // Only the end is kept: nothing to take while the series runs.
        ASSERT_EQ(LXStationStreamBegin(h, 2147483647, 0, 0, 0, nullptr, nullptr, 0), LX_OK) << LastError(h);
        LXStationEvent event;
        EXPECT_EQ(LXStationStreamNext(h, &event, 0), LX_TIMEOUT);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(LXStationStreamNext(h, &event, 30), LX_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
        EXPECT_EQ(LXStationStreamRunning(h), 1);

        std::thread other([this, stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (stop)
                LXStationStreamStop(h);
            else
                LXStationCancel(h);
        });
        const auto waited = std::chrono::steady_clock::now();
        const std::int32_t status = LXStationStreamNext(h, &event, 60000);
        const auto took = std::chrono::steady_clock::now() - waited;
        other.join();
        ASSERT_EQ(status, LX_OK);
        EXPECT_EQ(event.kind, LXSTATION_EVENT_STATE);
        EXPECT_EQ(event.state, LXSTATION_STATE_IDLE);
        // Wall clock: only time tells a waiter woken by the end from one that ran out its 60 s; a bound for a hang.
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_EQ(LXStationStreamNext(h, &event, 60000), LX_BAD_ARGUMENT);
        EXPECT_EQ(LXStationStreamStop(h), LX_OK);
        EXPECT_EQ(LXStationStreamRunning(h), 0);
    }
}

// A caller that does not take its events holds the stream back: the queue
// fills, the next spectrum (written to the files already) waits for room,
// and no further one is taken. Taking them lets it go on with nothing lost;
// a cancel while it waits drops the one that waits, and ends it.
TEST_F(CApi, ASlowCallerHoldsThePullStreamBackWithoutLosingSpectra) {
    const std::string csv = dir + "s.csv";
    const int held = LXSTATION_STREAM_QUEUE + 1;  // the queue's, and the one that waits for room
    const auto stalled = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (CsvRows(csv) < held && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return CsvRows(csv);
    };
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while held back" : "taken at last");
        const int count = 30;
        ASSERT_EQ(LXStationStreamBegin(h, count, 0, 0, 0, csv.c_str(), nullptr, 1 << LXSTATION_EVENT_SPECTRUM), LX_OK)
            << LastError(h);
        EXPECT_EQ(stalled(), held) << "no spectrum beyond what the queue holds";
        EXPECT_EQ(LXStationStreamRunning(h), 1);
        if (cancel) {
            // The stream ends without waiting for the caller.
            EXPECT_EQ(LXStationCancel(h), LX_OK);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (LXStationStreamRunning(h) == 1 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(LXStationStreamRunning(h), 0);
        }
        const Taken taken = TakeAll(h);
        std::vector<int> expected;
        for (int i = 1; i <= (cancel ? LXSTATION_STREAM_QUEUE : count); ++i) expected.push_back(i);
        EXPECT_EQ(taken.spectra, expected);
        EXPECT_EQ(LXStationStreamStop(h), LX_OK);
        const std::string text = ReadFile(csv);
        if (cancel) {
            EXPECT_NE(text.find("\n# partial: interrupted after " + std::to_string(held) + " spectra\n"),
                      std::string::npos)
                << "the spectrum dropped is in the file";
        } else {
            EXPECT_EQ(CsvRows(csv), count);
        }
    }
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

namespace {

// The output axis, the corrections and the files through the C interface.
TEST_F(CApi, TheOutputAxisCorrectionsAndFiles) {
    EXPECT_EQ(LXStationSetAxis(h, LXSTATION_AXIS_RAMAN_SHIFT, 0), LX_BAD_ARGUMENT);
    EXPECT_EQ(LastError(h), "the Raman shift needs the laser's wavelength in nm (--laser)");
    EXPECT_EQ(LXStationSetAxis(h, 7, 0), LX_BAD_ARGUMENT);
    EXPECT_EQ(LastError(h), "the axis is 1 (wavelength), 2 (wavenumber) or 3 (Raman shift)");
    // The LX5's 339.9 to 998.6 nm is 29416 to 10014 cm-1: a falling grid
    // inside it, and a band's integral and mean.
    ASSERT_EQ(LXStationSetAxis(h, LXSTATION_AXIS_WAVENUMBER, 0), LX_OK);
    ASSERT_EQ(LXStationSetGrid(h, 20000, 12000, -100), LX_OK) << LastError(h);
    const LXStationBand bands[2] = {{12000, 14000, 0, 0}, {14000, 12000, 1, 0}};
    ASSERT_EQ(LXStationSetBands(h, bands, 2), LX_OK);
    EXPECT_EQ(LXStationSetBands(h, bands, LXSTATION_MAX_BANDS + 1), LX_BAD_ARGUMENT);
    ASSERT_EQ(LXStationAcquire(h, &spectrum), LX_OK) << LastError(h);
    std::vector<double> points(100, -1), values(100, -1);
    ASSERT_EQ(LXStationPresent(h, &spectrum, points.data(), values.data(), 100), 81);
    EXPECT_EQ(points[0], 20000);
    EXPECT_EQ(points[80], 12000);
    for (int i = 0; i < 81; ++i) ASSERT_TRUE(std::isfinite(values[i])) << "point " << i;
    EXPECT_EQ(values[81], -1) << "nothing past the points";
    double got[2] = {};
    ASSERT_EQ(LXStationGetBandValues(h, &spectrum, got, 2), 2);
    EXPECT_GT(got[0], 0);
    EXPECT_NEAR(got[0] / 2000.0, got[1], got[1] * 1e-12);

    // Corrections of another sensor are refused; a response from a lamp of
    // 3000 K, less the dark taken behind the shutter, gives relative
    // irradiance, which a ratio mode does not take. Emission lines less the
    // dark leave most pixels without a response: refused, nothing saved.
    const std::string nl = dir + "nl.json";
    std::ofstream(nl) << R"({"format":"lxsensors-nonlinearity","model":"LX5","serialNumber":"1","coefficients":[1]})";
    EXPECT_EQ(LXStationLoadNonlinearity(h, nl.c_str()), LX_OTHER_SENSOR);
    EXPECT_EQ(LastError(h), nl + " is for LX5 1, the sensor is LX5 00012345");
    ASSERT_EQ(LXStationSetShutter(h, 0), LX_OK);
    ASSERT_EQ(LXStationTakeDark(h), LX_OK);
    ASSERT_EQ(LXStationSetShutter(h, 1), LX_OK);
    const std::string response = dir + "response.json";
    EXPECT_EQ(LXStationSaveResponse(h, response.c_str(), 3000, nullptr), LX_BAD_ARGUMENT);
    EXPECT_EQ(LastError(h).rfind("only ", 0), 0u) << LastError(h);
    EXPECT_NE(LastError(h).find(" of 512 pixels would get a response (the others have less than a thousandth of the "
                                "lamp's highest counts): a response needs a smooth lamp whose light covers the "
                                "sensor, less a dark taken with the light blocked"),
              std::string::npos)
        << LastError(h);
    EXPECT_FALSE(std::filesystem::exists(response));
    // The emulator's lamp, on the same output axis.
    LXStationClose(h);
    ASSERT_EQ(LXStationOpenEmulatorWith(h, "--source lamp"), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationSetAxis(h, LXSTATION_AXIS_WAVENUMBER, 0), LX_OK);
    ASSERT_EQ(LXStationSetGrid(h, 20000, 12000, -100), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationSetShutter(h, 0), LX_OK);
    ASSERT_EQ(LXStationTakeDark(h), LX_OK);
    ASSERT_EQ(LXStationSetShutter(h, 1), LX_OK);
    ASSERT_EQ(LXStationSaveResponse(h, response.c_str(), 3000, nullptr), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationLoadResponse(h, response.c_str()), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationAcquire(h, &spectrum), LX_OK) << LastError(h);
    const std::string jdx = dir + "irradiance.jdx";
    ASSERT_EQ(LXStationWriteSpectrumFile(h, LXSTATION_FILE_JCAMP, jdx.c_str(), spectrum.values, 512, spectrum.utcMs),
              LX_OK)
        << LastError(h);
    const std::string text = ReadFile(jdx);
    EXPECT_NE(text.find("##XUNITS=1/CM\r\n"), std::string::npos);
    EXPECT_NE(text.find("##YUNITS=RELATIVE IRRADIANCE\r\n"), std::string::npos);
    // The lamp lights every pixel: the whole grid has values, none left
    // out, and the lamp's own spectrum comes out as the black body's shape,
    // rising from 500 to 833 nm.
    EXPECT_EQ(text.find("##$GRID SPAN"), std::string::npos) << text;
    EXPECT_NE(text.find("##FIRSTX=20000\r\n##LASTX=12000\r\n##DELTAX=-100\r\n##NPOINTS=81\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find('?'), std::string::npos) << "no missing points";
    const std::size_t miny = text.find("##MINY="), maxy = text.find("##MAXY=");
    ASSERT_NE(miny, std::string::npos);
    ASSERT_NE(maxy, std::string::npos);
    EXPECT_GT(std::stod(text.substr(miny + 7)), 0.2);
    EXPECT_LT(std::stod(text.substr(maxy + 7)), 1.05);
    EXPECT_EQ(LXStationWriteSpectrumFile(h, LXSTATION_FILE_SPC, jdx.c_str(), spectrum.values, 100, 0), LX_BAD_ARGUMENT);
    EXPECT_EQ(LastError(h), "the values must be one per pixel: 512 of them");
    ASSERT_EQ(LXStationTakeReference(h), LX_OK);
    ASSERT_EQ(LXStationSetMode(h, LXSTATION_ABSORBANCE), LX_OK);
    EXPECT_EQ(LXStationAcquire(h, &spectrum), LX_BAD_ARGUMENT);
    EXPECT_EQ(LastError(h), "relative irradiance is a spectrum in counts divided by the response: not absorbance");
    ASSERT_EQ(LXStationLoadResponse(h, nullptr), LX_OK) << "none from now on";
    EXPECT_EQ(LXStationAcquire(h, &spectrum), LX_OK) << LastError(h);

    // An HDF5 series: refused before it is open, then two spectra and a gap.
    EXPECT_EQ(LXStationHdf5Append(h, spectrum.values, 512, spectrum.utcMs), LX_BAD_ARGUMENT);
    EXPECT_EQ(LastError(h), "no HDF5 file is open");
    const std::string h5 = dir + "series.h5";
    if (!lxfiles::Hdf5Available()) {
        EXPECT_EQ(LXStationHdf5Open(h, h5.c_str()), LX_FILE) << "a build without HDF5 refuses every file";
        return;
    }
    ASSERT_EQ(LXStationHdf5Open(h, h5.c_str()), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationHdf5Append(h, spectrum.values, 512, spectrum.utcMs), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationHdf5Gap(h, spectrum.utcMs + 10, "no reply"), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationHdf5Append(h, spectrum.values, 512, spectrum.utcMs + 20), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationHdf5Close(h), LX_OK) << LastError(h);
    EXPECT_GT(std::filesystem::file_size(h5), 4000u);
}

// A stream writes its HDF5 file, and its callback may present each spectrum.
TEST_F(CApi, AStreamWritesHdf5AndItsCallbackPresentsTheBands) {
    if (!lxfiles::Hdf5Available()) GTEST_SKIP() << "a build without HDF5";
    const LXStationBand band = {500, 600, 1, 0};
    ASSERT_EQ(LXStationSetBands(h, &band, 1), LX_OK);
    const std::string h5 = dir + "stream.h5", jsonl = dir + "stream.jsonl";
    ASSERT_EQ(LXStationSetSeriesHdf5(h, h5.c_str()), LX_OK);
    struct Heard {
        LXStation* h;
        std::mutex mutex;
        std::vector<double> bands;
        std::atomic<bool> idle{false};
    } heard{h, {}, {}, {}};
    auto callback = [](void* user, const LXStationEvent* event) {
        auto* heard = static_cast<Heard*>(user);
        if (event->kind == LXSTATION_EVENT_SPECTRUM) {
            double mean = 0;
            ASSERT_EQ(LXStationGetBandValues(heard->h, event->spectrum, &mean, 1), 1);
            std::lock_guard<std::mutex> lock(heard->mutex);
            heard->bands.push_back(mean);
        }
        if (event->kind == LXSTATION_EVENT_STATE && event->state == LXSTATION_STATE_IDLE) heard->idle = true;
    };
    ASSERT_EQ(LXStationStreamStart(h, 3, 0, 0, 0, nullptr, jsonl.c_str(), callback, &heard), LX_OK) << LastError(h);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!heard.idle.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(LXStationStreamStop(h), LX_OK);
    EXPECT_EQ(LXStationLastError(h, nullptr, 0), LX_OK) << LastError(h);
    std::lock_guard<std::mutex> lock(heard.mutex);
    ASSERT_EQ(heard.bands.size(), 3u);
    // The same band values in the JSON Lines rows as the callback computed.
    std::istringstream lines(ReadFile(jsonl));
    std::string line;
    std::getline(lines, line);
    EXPECT_NE(line.find("\"bands\":[\"mean_500-600_nm\"]"), std::string::npos) << line;
    for (const double mean : heard.bands) {
        ASSERT_TRUE(std::getline(lines, line));
        char expected[64];
        std::snprintf(expected, sizeof expected, "\"bands\":[%.10g]", mean);
        EXPECT_NE(line.find(expected), std::string::npos) << line << " / " << expected;
    }
    EXPECT_GT(std::filesystem::file_size(h5), 4000u);
}

// A spectrum file read without a sensor: a dark saved by the layer comes
// back with its values and the identity of its header; an LX9's and an
// older file's headers too; anything else is refused with the reason, and
// nothing is written.
TEST_F(CApi, ASpectrumFileIsReadWithoutASensor) {
    ASSERT_EQ(LXStationSetExposure(h, 150), LX_OK);
    ASSERT_EQ(LXStationSetAverage(h, 3), LX_OK);
    ASSERT_EQ(LXStationTakeDark(h), LX_OK) << LastError(h);
    const std::string darkFile = dir + "dark.csv";
    ASSERT_EQ(LXStationSaveDark(h, darkFile.c_str()), LX_OK) << LastError(h);
    std::vector<double> axis(512);
    ASSERT_EQ(LXStationGetWavelengths(h, axis.data(), 512), 512);
    const std::vector<double> saved = h->station.Dark()->values;

    LXStation* none = LXStationCreate();
    ASSERT_NE(none, nullptr);
    static LXStationSpectrumFile file;
    std::memset(&file, 0x55, sizeof file);
    ASSERT_EQ(LXStationReadSpectrumFile(none, darkFile.c_str(), &file), LX_OK) << LastError(none);
    EXPECT_EQ(LXStationLastError(none, nullptr, 0), LX_OK);
    EXPECT_EQ(file.model, LXSTATION_LX5);
    EXPECT_EQ(file.pixels, 512);
    EXPECT_EQ(file.exposure, 150);
    EXPECT_STREQ(file.exposureUnit, "device units");
    EXPECT_EQ(file.scans, 3);
    EXPECT_STREQ(file.name, "LX5");
    EXPECT_STREQ(file.serialNumber, "00012345");
    for (int k = 0; k < 512; ++k) {
        ASSERT_NEAR(file.values[k], saved[k], 0.005) << "pixel " << k + 1 << ", written with two decimals";
        ASSERT_NEAR(file.wavelengths[k], axis[k], 0.0005) << "pixel " << k + 1;
    }
    EXPECT_EQ(file.values[512], 0.0) << "the rest zero";
    EXPECT_EQ(file.wavelengths[LXSTATION_MAX_PIXELS - 1], 0.0);

    // Headers as an LX9's file and an older file (no model, serial number or
    // scans lines) give them; the exposure search's note is not the unit.
    const std::string rows = "pixel,wavelength_nm,counts\n1,400.000,812\n2,401.000,809.5\n";
    const struct {
        std::string header;
        std::int32_t model;
        const char* name;
        const char* serial;
        std::int32_t exposure;
        const char* unit;
        std::int32_t scans;
    } goods[] = {
        {"# device: LX9 12345678\n# model: lx9\n# serial number: 12345678\n"
         "# exposure: 40 ms (found by the exposure search at 80 % of full scale)\n# scans per spectrum: 10\n",
         LXSTATION_LX9, "LX9", "12345678", 40, "ms", 10},
        {"# device: LX5\n# exposure: 100 device units\n", 0, "LX5", "", 100, "device units", 0},
        {"# device: LX5\n# model: lx5\n# serial number: none\n# exposure: 7\n", LXSTATION_LX5, "LX5", "", 7,
         "device units", 0},
    };
    for (const auto& g : goods) {
        std::ofstream(dir + "good.csv", std::ios::binary | std::ios::trunc) << g.header << rows;
        ASSERT_EQ(LXStationReadSpectrumFile(none, (dir + "good.csv").c_str(), &file), LX_OK)
            << g.header << LastError(none);
        EXPECT_EQ(file.model, g.model) << g.header;
        EXPECT_STREQ(file.name, g.name) << g.header;
        EXPECT_STREQ(file.serialNumber, g.serial) << g.header;
        EXPECT_EQ(file.exposure, g.exposure) << g.header;
        EXPECT_STREQ(file.exposureUnit, g.unit) << g.header;
        EXPECT_EQ(file.scans, g.scans) << g.header;
        ASSERT_EQ(file.pixels, 2);
        EXPECT_EQ(file.values[1], 809.5);
        EXPECT_EQ(file.wavelengths[1], 401.0);
    }

    const std::string head = "# device: LX5 00012345\n# model: lx5\n# exposure: 100 device units\n";
    std::string many = head + "pixel,wavelength_nm,counts\n";
    for (int k = 1; k <= LXSTATION_MAX_PIXELS + 1; ++k) many += std::to_string(k) + ",400.0,800\n";
    const std::string wanted = ": a dark or a reference is one spectrum in counts, as lxcapture --save-dark writes it";
    const struct {
        const char* name;
        std::string text;  // null-like: no file at all
        std::string reason;
    } refused[] = {
        {"none.csv", "", "cannot read DIR/none.csv: No such file or directory"},
        {"text.csv", "hello\n", "DIR/text.csv is not a spectrum file" + wanted},
        {"no_exposure.csv", "# device: LX5\npixel,wavelength_nm,counts\n1,400.0,800\n",
         "DIR/no_exposure.csv is not a spectrum file" + wanted},
        {"series.csv", head + "index,time_utc,monotonic_s,saturated,400.000\n1,t,0.000,0,812\n",
         "DIR/series.csv is a time series (a row per spectrum)" + wanted},
        {"three.csv", head + "pixel,wavelength_nm,counts_1,counts_2,counts_3\n1,400.0,1,2,3\n",
         "DIR/three.csv holds 3 spectra" + wanted},
        {"absorbance.csv", head + "pixel,wavelength_nm,absorbance\n1,400.0,0.5\n",
         "DIR/absorbance.csv holds absorbance, not counts" + wanted},
        {"skipped.csv", head + "pixel,wavelength_nm,counts\n1,400.0,800\n3,402.0,800\n",
         "DIR/skipped.csv: row 2 is not pixel 2"},
        {"empty_value.csv", head + "pixel,wavelength_nm,counts\n1,400.0,800\n2,401.0,\n",
         "DIR/empty_value.csv: pixel 2 has no value"},
        {"lx7.csv", "# device: LX7 1\n# model: lx7\n# exposure: 100 device units\n" + rows,
         "DIR/lx7.csv names the model lx7, not lx5 or lx9"},
        {"many.csv", many, "DIR/many.csv holds 2049 pixels, more than the 2048 a sensor has"},
    };
    for (const auto& r : refused) {
        const std::string path = dir + r.name;
        if (!r.text.empty()) std::ofstream(path, std::ios::binary | std::ios::trunc) << r.text;
        std::memset(&file, 0x55, sizeof file);
        std::int32_t status = LX_OK;
        EXPECT_EQ(LXStationReadSpectrumFile(none, path.c_str(), &file), LX_FILE) << r.name;
        std::string reason = r.reason;
        reason.replace(reason.find("DIR/"), 4, dir);
        EXPECT_EQ(LastError(none, &status), reason);
        EXPECT_EQ(status, LX_FILE);
        EXPECT_EQ(file.pixels, 0x55555555) << r.name << ": nothing written";
    }
    EXPECT_EQ(LXStationReadSpectrumFile(none, nullptr, &file), LX_BAD_ARGUMENT);
    EXPECT_EQ(LXStationReadSpectrumFile(none, darkFile.c_str(), nullptr), LX_BAD_ARGUMENT);
    EXPECT_EQ(LXStationReadSpectrumFile(nullptr, darkFile.c_str(), &file), LX_BAD_ARGUMENT);
    LXStationDestroy(none);
}

}  // namespace

// The calibration from a line lamp through the C interface: the record
// filled (its lines bounded by the room), the fitted file written only when
// the fit holds, and a refused fit answered LX_OK with its reason.
namespace {

TEST_F(CApi, TheLampCalibrationFillsItsRecordAndWritesTheFittedFile) {
    ASSERT_EQ(LXStationOpenEmulatorWith(h, "--source hg,ar --wrong-calibration 3:1.003"), LX_OK) << LastError(h);
    ASSERT_EQ(LXStationSetAverage(h, 4), LX_OK);
    static LXStationLampFit fit;
    std::memset(&fit, 0x5A, sizeof fit);
    const std::string fitted = dir + "fitted.json";
    ASSERT_EQ(LXStationLampCalibrate(h, "hg,ar", 0, 0, 0, fitted.c_str(), &fit), LX_OK) << LastError(h);
    EXPECT_EQ(fit.accepted, 1) << fit.reason;
    EXPECT_STREQ(fit.reason, "");
    EXPECT_LE(fit.rmsNm, 0.05);
    EXPECT_GE(fit.used, 10);
    ASSERT_GT(fit.lineCount, fit.used);
    ASSERT_LE(fit.lineCount, LXSTATION_MAX_LAMP_LINES);
    int used = 0;
    for (int i = 0; i < fit.lineCount; ++i) {
        used += fit.lines[i].used;
        EXPECT_EQ(fit.lines[i].used == 1, fit.lines[i].note[0] == '\0') << fit.lines[i].listedNm;
    }
    EXPECT_EQ(used, fit.used);
    EXPECT_EQ(fit.lines[fit.lineCount].listedNm, 0.0) << "the rest of the record zero";
    lxstation::CalibrationFile file;
    std::string error;
    ASSERT_TRUE(lxstation::LoadCalibration(fitted, file, error)) << error;
    EXPECT_EQ(file.serialNumber, "00012345");
    EXPECT_TRUE(std::equal(file.coefficients.begin(), file.coefficients.end(), fit.coefficients));

    // A list of three lines: refused, nothing written.
    std::ofstream(dir + "three.txt") << "365.015\n435.833\n546.074\n";
    std::filesystem::remove(fitted);
    ASSERT_EQ(LXStationLampCalibrate(h, (dir + "three.txt").c_str(), 0, 0, 0, fitted.c_str(), &fit), LX_OK);
    EXPECT_EQ(fit.accepted, 0);
    EXPECT_NE(std::string(fit.reason).find("a third-order fit needs at least 5"), std::string::npos) << fit.reason;
    EXPECT_FALSE(std::filesystem::exists(fitted));
    EXPECT_EQ(LXStationLampCalibrate(h, (dir + "none.txt").c_str(), 0, 0, 0, nullptr, &fit), LX_FILE);
}

}  // namespace
