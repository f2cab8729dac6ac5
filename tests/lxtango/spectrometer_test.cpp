// The device core of lxtango without the control system, on the emulator in
// this process and a virtual clock: its states and their status texts,
// every spectrum delivered once and in order, settings in use from the next
// spectrum, refusals that change nothing, a line that vanishes and returns,
// saturation, a sensor that cannot be opened, dark and reference, the
// calibration file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/spectrum.h"
#include "lxtango/spectrometer.h"
#include "virtual_clock.h"

namespace {

using lxtango::DeviceState;
using lxtango::Outcome;
using lxtango::Spectrometer;

// Real time the test waits for the device's thread at most (the device
// itself runs on the virtual clock and needs far less).
constexpr auto PATIENCE = std::chrono::seconds(20);

// Words 0 to 2 of a spectrum stamped with --stamp: the magic value, then a 32-bit number split
// into low and high halves. For example, raw[1] = 5 and raw[2] = 1 give 5 + 65536 = 65541. The
// tests below expect this number to run 1, 2, 3 in delivery order.
std::uint32_t StampOf(const lxtango::Delivered& delivered) {
    const std::vector<std::uint16_t>& raw = delivered.spectrum.raw;
    EXPECT_EQ(raw.at(0), lxsim::kStampMagic);
    // The cast comes before the shift because raw.at(2) would otherwise be promoted to int, and
    // shifting a value of 32768 or more by 16 would overflow it.
    return raw.at(1) | static_cast<std::uint32_t>(raw.at(2)) << 16;
}

// The exposure the emulator was asked for, as its stamp carries it.
int ExposureOf(const lxtango::Delivered& delivered) { return delivered.spectrum.raw.at(3); }

class SpectrometerTest : public ::testing::Test {
protected:
    // Resetting in the destructor's body ends the device, and with it any handler call, before the
    // clock, mutex and lists those handlers use are destroyed.
    ~SpectrometerTest() override { device.reset(); }

    // On the virtual clock, or (`real`) on the real one.
    void Open(const std::string& emulator, bool real = false, const lxtango::Resume& resume = {}) {
        // Goes through ReadSensorPlace as the server's properties would, so the emulator text is
        // parsed by the same rules as the Emulator property in the SensorPlace cases.
        lxtango::DeviceProperties properties;
        properties.emulator = emulator;
        lxtango::SensorPlace place;
        std::string error;
        ASSERT_TRUE(lxtango::ReadSensorPlace(properties, place, error)) << error;
        OpenAt(place, real, resume);
    }

    void OpenAt(const lxtango::SensorPlace& place, bool real = false, const lxtango::Resume& resume = {}) {
        Spectrometer::Handlers handlers;
        // The handlers are called from the device's side, so each one takes the mutex before
        // touching the lists and then wakes every waiter.
        handlers.spectrum = [this](const std::shared_ptr<const lxtango::Delivered>& delivered) {
            std::lock_guard<std::mutex> lock(mutex);
            spectra.push_back(delivered);
            changed.notify_all();
        };
        handlers.state = [this](DeviceState state, const std::string& status) {
            std::lock_guard<std::mutex> lock(mutex);
            // Only changes of state are kept. A repeat of the same state with a new status is
            // dropped, so each entry carries the status of the first report of that state.
            if (states.empty() || states.back().first != state) states.emplace_back(state, status);
            changed.notify_all();
        };
        // A null clock makes the device run on real time; otherwise it runs on the test's virtual
        // clock, so exposures and retry waits cost no real time.
        device = std::make_unique<Spectrometer>(place, std::move(handlers), real ? nullptr : &clock, resume);
    }

    // Waits until `done` holds (checked under the lock); false after PATIENCE.
    bool WaitFor(const std::function<bool()>& done) {
        // With a predicate, wait_for checks done before sleeping and after each wake, so a
        // notification sent before the wait began is not missed.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, PATIENCE, done);
    }
    // The state is read through Current() and not from the recorded list, so this polls: it wakes
    // on each notification or after 5 ms, for at most PATIENCE.
    bool WaitForState(DeviceState state) {
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        while (device->Current().state != state)
            if (!WaitUntil(deadline)) return false;
        return true;
    }
    // The result says only whether time is left, not whether anything changed.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(5));
        return std::chrono::steady_clock::now() < deadline;
    }
    bool WaitForSpectra(std::size_t count) {
        return WaitFor([&] { return spectra.size() >= count; });
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return spectra.size();
    }
    // Copies are made under the lock, so callers can iterate over them while the device keeps
    // appending.
    std::vector<std::pair<DeviceState, std::string>> States() {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
    std::vector<std::shared_ptr<const lxtango::Delivered>> Spectra() {
        std::lock_guard<std::mutex> lock(mutex);
        return spectra;
    }

    lxtest::VirtualClock clock;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<const lxtango::Delivered>> spectra;
    std::vector<std::pair<DeviceState, std::string>> states;
    std::unique_ptr<Spectrometer> device;
};

// An Outcome that tests true is a refusal with a reason and a description, and an empty one is
// success. gtest evaluates the streamed text only when the check fails, so outcome is dereferenced
// only when it holds a refusal.
void ExpectDone(const Outcome& outcome) { EXPECT_FALSE(outcome) << outcome->reason << ": " << outcome->description; }

// A device whose server ended while it acquired begins where it was: the
// settings it had from its first spectrum on, acquiring as soon as the
// sensor is open; one that was idle begins idle.
TEST_F(SpectrometerTest, ResumesWhatItDidWhenItsServerEnded) {
    // A Resume gives the exposure and average first and whether the device was acquiring last. The
    // third case's values lie outside the ranges stated in the refusal texts (exposure 1 to 65535,
    // average 1 to 10000), so the device starts from exposure 100 and average 1 instead.
    struct Case {
        const char* what;
        lxtango::Resume resume;
        DeviceState state;
        int exposure, average;
    };
    const Case cases[] = {
        {"acquiring, with settings", {42, 3, 2, true}, DeviceState::Running, 42, 3},
        {"idle, with settings", {42, 3, 2, false}, DeviceState::On, 42, 3},
        {"acquiring, settings out of every model's range", {0, 20000, 900, true}, DeviceState::Running, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lists are cleared and the device reset in each case, so every case's recorded states
        // begin with its own device.
        spectra.clear();
        states.clear();
        Open("lx5 --stamp", false, c.resume);
        ASSERT_TRUE(WaitForState(c.state)) << device->Current().status;
        // The first recorded state is already the target, so the device passes through no other
        // recorded state before it.
        EXPECT_EQ(States().front().first, c.state) << "from INIT straight to it";
        EXPECT_EQ(device->Current().settings.exposure, c.exposure);
        EXPECT_EQ(device->Current().settings.average, c.average);
        if (c.resume.acquire) {
            EXPECT_EQ(device->Current().status, "LX5 00012345 on the emulator: acquiring continuously");
            ASSERT_TRUE(WaitForSpectra(3));
            // The stamp holds the exposure the emulator was asked for, so this shows that the
            // resumed setting reached the sensor before its first acquisition.
            EXPECT_EQ(ExposureOf(*Spectra().front()), c.exposure) << "the first spectrum has the settings";
            EXPECT_EQ(Spectra().front()->settings.average, c.average);
            ExpectDone(device->Stop());
        }
        device.reset();
    }
}

// The emulated LX9 with serial 4711: the status begins with "LX9A 4711", and the sensor reports
// 2048 pixels with one wavelength for each.
TEST_F(SpectrometerTest, OpensThenDeliversEverySpectrumOfARunOnceAndInOrder) {
    Open("lx9 --serial 4711 --stamp");
    ASSERT_TRUE(WaitForState(DeviceState::On)) << device->Current().status;
    lxtango::Snapshot now = device->Current();
    EXPECT_EQ(now.status, "LX9A 4711 on the emulator: idle");
    ASSERT_TRUE(now.sensor);
    EXPECT_EQ(now.sensor->identity.pixels, 2048);
    EXPECT_EQ(now.sensor->wavelengths.size(), 2048u);

    ExpectDone(device->Start());
    // Start returns with the state already RUNNING, as a read straight after it shows.
    EXPECT_EQ(device->Current().state, DeviceState::Running);
    EXPECT_EQ(device->Current().status, "LX9A 4711 on the emulator: acquiring continuously");
    ASSERT_TRUE(WaitForSpectra(30));
    ExpectDone(device->Stop());
    now = device->Current();
    EXPECT_EQ(now.state, DeviceState::On);
    EXPECT_EQ(now.status, "LX9A 4711 on the emulator: idle");

    // The spectrum under way when Stop came is dropped; every other one was
    // delivered once, in the emulator's order.
    const auto delivered = Spectra();
    // The numbers and the stamps must both be i + 1, so no spectrum was skipped, repeated or
    // reordered on its way to the handler.
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(delivered[i]->number, i + 1);
        EXPECT_EQ(StampOf(*delivered[i]), i + 1);
    }
    // latest must be the very object the handler received last, compared as a pointer.
    EXPECT_EQ(now.latest, delivered.back());
    EXPECT_EQ(now.delivered, delivered.size());
    const std::vector<std::pair<DeviceState, std::string>> seen = States();
    // Only transitions are recorded, so a plain run gives at least ON, RUNNING and then ON again.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, DeviceState::On);
    EXPECT_EQ(seen[1].first, DeviceState::Running);
    EXPECT_EQ(seen.back().first, DeviceState::On);
}

TEST_F(SpectrometerTest, AnExposureWrittenWhileRunningIsInTheNextSpectrum) {
    Open("lx5 --stamp");
    ASSERT_TRUE(WaitForState(DeviceState::On));
    ExpectDone(device->SetExposure(20));
    ExpectDone(device->Start());
    ASSERT_TRUE(WaitForSpectra(5));
    for (int exposure : {7, 123, 1}) {
        ExpectDone(device->SetExposure(exposure));
        // What was delivered when the write returned was taken before it;
        // the spectrum after that one, and every later one, has it.
        const std::uint64_t before = device->Current().latest->number;
        ASSERT_TRUE(WaitForSpectra(before + 3));
        const auto delivered = Spectra();
        for (std::size_t i = before; i < before + 3; ++i) {
            EXPECT_EQ(ExposureOf(*delivered[i]), exposure) << "spectrum " << i + 1;
            // The sensor's stamp and the device's record of its settings must agree for the same
            // spectrum.
            EXPECT_EQ(delivered[i]->settings.exposure, exposure);
        }
    }
    ExpectDone(device->Stop());
}

// A request that is refused, why, and what its text says.
struct Refused {
    const char* what;
    std::function<Outcome(Spectrometer&)> request;
    const char* reason;
    const char* description;
};

// The settings are first set to 42, 2 and 3 so that check can show after every refusal that none
// of them moved, and that the mode stayed counts.
TEST_F(SpectrometerTest, BadInputIsRefusedWithWhatToDoAndChangesNothing) {
    Open("lx5 --stamp");
    ASSERT_TRUE(WaitForState(DeviceState::On));
    ExpectDone(device->SetExposure(42));
    ExpectDone(device->SetAverage(2));
    ExpectDone(device->SetBoxcar(3));
    // These texts fix the LX5's ranges: exposure 1 to 65535, average 1 to 10000, boxcar 0 to 500,
    // and mode 0 to 3. Transmittance also needs a reference.
    const Refused whenIdle[] = {
        {"exposure 0", [](Spectrometer& d) { return d.SetExposure(0); }, "ValueOutOfRange",
         "exposure 0 is outside the LX5's range of 1 to 65535: write a value from 1 to 65535; nothing was changed"},
        {"exposure 70000", [](Spectrometer& d) { return d.SetExposure(70000); }, "ValueOutOfRange",
         "exposure 70000 is outside the LX5's range of 1 to 65535: write a value from 1 to 65535; nothing was "
         "changed"},
        {"averages 0", [](Spectrometer& d) { return d.SetAverage(0); }, "ValueOutOfRange",
         "average 0 is outside the LX5's range of 1 to 10000: write a value from 1 to 10000; nothing was changed"},
        {"boxcar 501", [](Spectrometer& d) { return d.SetBoxcar(501); }, "ValueOutOfRange",
         "boxcar 501 is outside the LX5's range of 0 to 500: write a value from 0 to 500; nothing was changed"},
        {"boxcar -1", [](Spectrometer& d) { return d.SetBoxcar(-1); }, "ValueOutOfRange",
         "boxcar -1 is outside the LX5's range of 0 to 500: write a value from 0 to 500; nothing was changed"},
        {"mode 4", [](Spectrometer& d) { return d.SetMode(4); }, "ValueOutOfRange",
         "mode 4 does not exist: 0 counts, 1 transmittance, 2 absorbance, 3 reflectance; nothing was changed"},
        {"transmittance without a reference", [](Spectrometer& d) { return d.SetMode(1); }, "ReferenceMissing",
         "transmittance needs a reference: put the reference in the beam and run TakeReference, then set Mode "
         "again; nothing was changed"},
        {"Stop when idle", [](Spectrometer& d) { return d.Stop(); }, "WrongState",
         "Stop: the device is not acquiring (ON), there is nothing to stop; Start begins continuous acquisition"},
    };
    // While running, Start and Acquire are refused as WrongState, and a bad exposure is refused
    // just as when idle.
    const Refused whenRunning[] = {
        {"Start when running", [](Spectrometer& d) { return d.Start(); }, "WrongState",
         "Start: the device already acquires continuously (RUNNING); subscribe to the change events of Spectrum, "
         "or Stop first"},
        {"Acquire when running", [](Spectrometer& d) { return d.Acquire(); }, "WrongState",
         "Acquire: the device acquires continuously (RUNNING); read Spectrum or subscribe to its change events, or "
         "Stop first"},
        {"exposure 0 when running", [](Spectrometer& d) { return d.SetExposure(0); }, "ValueOutOfRange",
         "exposure 0 is outside the LX5's range of 1 to 65535: write a value from 1 to 65535; nothing was changed"},
    };
    auto check = [&](const Refused& refused) {
        const Outcome outcome = refused.request(*device);
        ASSERT_TRUE(outcome) << refused.what;
        EXPECT_EQ(outcome->reason, refused.reason) << refused.what;
        EXPECT_EQ(outcome->description, refused.description) << refused.what;
        const lxtango::Settings settings = device->Current().settings;
        EXPECT_EQ(settings.exposure, 42) << refused.what;
        EXPECT_EQ(settings.average, 2) << refused.what;
        EXPECT_EQ(settings.boxcar, 3) << refused.what;
        EXPECT_EQ(settings.mode, lxstation::Mode::Counts) << refused.what;
    };
    for (const Refused& refused : whenIdle) check(refused);
    // The sensor got the settings that were taken, and none of the others.
    ExpectDone(device->Acquire());
    ASSERT_TRUE(WaitForSpectra(1));
    EXPECT_EQ(ExposureOf(*Spectra().back()), 42);
    EXPECT_EQ(Spectra().back()->spectrum.scans, 2);

    ExpectDone(device->Start());
    for (const Refused& refused : whenRunning) check(refused);
    ExpectDone(device->Stop());
}

// The line is pulled after 6 spectra and comes back 3000 ms later on the virtual clock. At one
// absence per 6 spectra, 20 spectra leave room for three: after 6, 12 and 18.
TEST_F(SpectrometerTest, ALineThatVanishesIsAFaultUntilTheSameSensorIsBackAndNoSpectrumIsLost) {
    Open("lx5 --stamp --vanish-after 6 --return-after 3000");
    ASSERT_TRUE(WaitForState(DeviceState::On));
    ExpectDone(device->Start());
    ASSERT_TRUE(WaitForSpectra(20));
    ExpectDone(device->Stop());

    // RUNNING, FAULT while the line is away, RUNNING again: at least three
    // times in 20 spectra.
    int faults = 0;
    const auto seen = States();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each FAULT entry must carry the waiting status and be followed directly by RUNNING,
        // whose status reports the gap.
        if (seen[i].first != DeviceState::Fault) continue;
        ++faults;
        EXPECT_EQ(
            seen[i].second,
            "the emulator failed while reading from the emulator: the emulated adapter was pulled out; waiting for LX5 "
            "00012345 to come back (Stop ends the wait)");
        ASSERT_LT(i + 1, seen.size());
        EXPECT_EQ(seen[i + 1].first, DeviceState::Running);
        EXPECT_NE(
            seen[i + 1].second.find("LX5 00012345 on the emulator: acquiring continuously; last gap: line lost at "),
            std::string::npos)
            << seen[i + 1].second;
    }
    EXPECT_GE(faults, 3);
    const auto delivered = Spectra();
    // Stamps run 1, 2, 3 without a gap across every absence, so nothing was lost or repeated while
    // the line was away.
    for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(StampOf(*delivered[i]), i + 1);
}

TEST_F(SpectrometerTest, StopEndsTheWaitForALineThatStaysAwayAndTheDeviceOpensItAgain) {
    // Gone after 3 spectra for good. On the real clock, where the layer's
    // wait lasts until Stop ends it (on the virtual one a day passes at once).
    Open("lx5 --stamp --vanish-after 3", true);
    ASSERT_TRUE(WaitForState(DeviceState::On));
    // An exposure of 1 ms keeps this real-clock test short.
    ExpectDone(device->SetExposure(1));
    ExpectDone(device->Start());
    ASSERT_TRUE(WaitForState(DeviceState::Fault));
    // Exactly the 3 spectra made before the line went were delivered.
    EXPECT_EQ(Count(), 3u);
    // Stop succeeds even in FAULT: it ends the wait, and the device then opens the emulator again.
    ExpectDone(device->Stop());
    // Opened afresh (the emulator anew): ON with nothing running.
    ASSERT_TRUE(WaitForState(DeviceState::On)) << device->Current().status;
    EXPECT_EQ(device->Current().status, "LX5 00012345 on the emulator: idle");
}

// An exposure of 2000 drives the brightest pixel to full scale, so the device goes to ALARM with a
// count of full-scale pixels in its status. Shortening the exposure to 10 brings RUNNING back.
TEST_F(SpectrometerTest, SaturatedSpectraAreAnAlarmThatSaysWhatToDo) {
    Open("lx5");
    ASSERT_TRUE(WaitForState(DeviceState::On));
    ExpectDone(device->SetExposure(2000));
    ExpectDone(device->Start());
    ASSERT_TRUE(WaitForState(DeviceState::Alarm));
    const std::string status = device->Current().status;
    EXPECT_NE(status.find("is saturated ("), std::string::npos) << status;
    EXPECT_NE(status.find(" pixels at full scale): shorten the exposure"), std::string::npos) << status;
    ExpectDone(device->SetExposure(10));
    ASSERT_TRUE(WaitForState(DeviceState::Running));
    ExpectDone(device->Stop());
}

TEST_F(SpectrometerTest, ASensorThatCannotBeOpenedIsAFaultAndCommandsSayWhy) {
    lxtango::DeviceProperties properties;
    properties.port = "/dev/ttyLXTANGO-NONE";
    lxtango::SensorPlace place;
    std::string error;
    ASSERT_TRUE(lxtango::ReadSensorPlace(properties, place, error)) << error;
    OpenAt(place);
    ASSERT_TRUE(WaitForState(DeviceState::Fault));
    const std::string status = device->Current().status;
    // Only the beginning and the end of the status are fixed; the system's text for why the open
    // failed lies between them and is not compared.
    EXPECT_EQ(status.rfind("cannot open /dev/ttyLXTANGO-NONE: ", 0), 0u) << status;
    EXPECT_NE(status.find("; trying again every 2 s (run Init after changing the device properties)"),
              std::string::npos)
        << status;
    // Start in FAULT is refused as WrongState, with the reason the sensor cannot be reached.
    const Outcome refused = device->Start();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, "WrongState");
    EXPECT_EQ(refused->description.rfind("Start: the sensor cannot be reached (FAULT): cannot open ", 0), 0u)
        << refused->description;
    // A setting is taken for when the sensor is there, without waiting.
    ExpectDone(device->SetExposure(250));
    EXPECT_EQ(device->Current().settings.exposure, 250);
}

TEST_F(SpectrometerTest, PropertiesThatNameNoSensorLeaveTheDeviceInFaultWithTheirReason) {
    // Built from a message alone, the device stays in FAULT with that message as its status, and
    // refused commands append it to their own text.
    device = std::make_unique<Spectrometer>("no sensor is configured: ..., then run Init");
    EXPECT_EQ(device->Current().state, DeviceState::Fault);
    EXPECT_EQ(device->Current().status, "no sensor is configured: ..., then run Init");
    const Outcome refused = device->Acquire();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->description,
              "Acquire: the device has no sensor (FAULT): no sensor is configured: ..., then run Init");
}

// The exposure is set to 50 before the reference is taken.
TEST_F(SpectrometerTest, DarkAndReferenceMakeTheRatioModesAndTheReferenceInUseIsKept) {
    Open("lx5");
    ASSERT_TRUE(WaitForState(DeviceState::On));
    ExpectDone(device->SetExposure(50));
    // The reference alone (a dark needs the light blocked, which the
    // emulator's scene does not do by itself).
    ExpectDone(device->TakeReference());
    EXPECT_TRUE(device->Current().reference);
    ExpectDone(device->SetMode(1));
    ExpectDone(device->Acquire());
    ASSERT_TRUE(WaitForSpectra(1));
    // The same scene as the reference: about 100 % where there is light.
    const lxtango::Delivered& ratio = *Spectra().back();
    EXPECT_EQ(ratio.settings.mode, lxstation::Mode::Transmittance);
    // The brightest pixel is found from the raw counts, since the values in transmittance are
    // ratios near 100 everywhere there is light; the same index is used for the dark check later.
    const std::size_t brightest =
        std::max_element(ratio.spectrum.counts.begin(), ratio.spectrum.counts.end()) - ratio.spectrum.counts.begin();
    EXPECT_NEAR(ratio.spectrum.values[brightest], 100.0, 5.0);

    // The reference cannot be cleared while the mode uses it, and the refusal leaves it in place.
    const Outcome inUse = device->ClearReference();
    ASSERT_TRUE(inUse);
    EXPECT_EQ(inUse->reason, "ReferenceInUse");
    EXPECT_EQ(inUse->description,
              "ClearReference: the mode transmittance uses the reference; set Mode to counts first; nothing was "
              "changed");
    EXPECT_TRUE(device->Current().reference);
    ExpectDone(device->SetMode(0));
    ExpectDone(device->ClearReference());
    EXPECT_FALSE(device->Current().reference);
    // While running, a dark is taken between two spectra, and subtracted
    // from the next ones: the same scene less itself is about nothing.
    ExpectDone(device->Start());
    ASSERT_TRUE(WaitForSpectra(4));
    // TakeDark returns while running, with the dark stored at once. Spectra()[before] is the next
    // delivered spectrum (number before + 1), which must already have the dark subtracted.
    ExpectDone(device->TakeDark());
    EXPECT_TRUE(device->Current().dark);
    const std::uint64_t before = device->Current().latest->number;
    ASSERT_TRUE(WaitForSpectra(before + 1));
    const lxtango::Delivered& less = *Spectra()[before];
    // The tolerance is 5 % of that pixel's raw counts, so it scales with the light in the scene.
    EXPECT_NEAR(less.spectrum.values[brightest], 0.0, 0.05 * less.spectrum.counts[brightest]);
    ExpectDone(device->Stop());
    // ClearDark is accepted after Stop and removes the dark.
    ExpectDone(device->ClearDark());
    EXPECT_FALSE(device->Current().dark);
}

// A client names a file in the calibration folder; nothing it sends reaches
// a file outside it or replaces one inside.
TEST_F(SpectrometerTest, TheCalibrationGoesOnlyToANewFileInTheFolder) {
    // The serial 777 comes back in the saved file's header.
    Open("lx5 --serial 777");
    ASSERT_TRUE(WaitForState(DeviceState::On));
    namespace fs = std::filesystem;
    // The process id in the name keeps separate runs apart. The folder itself does not exist at
    // first; the first successful save creates it.
    const fs::path base = fs::temp_directory_path() / ("lxtango-calibration-" + std::to_string(::getpid()));
    const fs::path folder = base / "calibrations";  // made by the first write
    const fs::path outside = base / "precious.conf";
    fs::create_directories(base);
    std::ofstream(outside) << "kept\n";
    const auto read = [](const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // The common beginning of every BadName description. Each case appends the name as given, with
    // a newline shown as \n, followed by "\"; nothing was written".
    const std::string rule =
        "SaveCalibration takes a file name, not a path: 1 to 64 letters, digits, '.', '-' or '_', not starting "
        "with '.', ending in .json, such as calibration.json; it is written in " +
        folder.string() + ", never over another file; not \"";
    struct Case {
        const char* what;
        std::string name;
        std::function<void()> before;  // what the folder holds first
        std::string written;           // the file made, in the folder; empty: refused
        std::string refusal;           // the description when refused
    };
    // Saving the same name again gives -2, then -3, before .json instead of overwriting. 60 + 5 =
    // 65 characters is one more than the allowed 64. A symlink already named link.json makes the
    // save go to link-2.json, and the symlink is left in place.
    const Case cases[] = {
        {"a plain name", "calibration.json", nullptr, "calibration.json", ""},
        {"the same name again", "calibration.json", nullptr, "calibration-2.json", ""},
        {"and again", "calibration.json", nullptr, "calibration-3.json", ""},
        {"an absolute path", outside.string(), nullptr, "", rule + outside.string() + "\"; nothing was written"},
        {"a way up", "../x.json", nullptr, "", rule + "../x.json\"; nothing was written"},
        {"a folder below", "sub/x.json", nullptr, "", rule + "sub/x.json\"; nothing was written"},
        {"a newline", "a\nb.json", nullptr, "", rule + "a\\nb.json\"; nothing was written"},
        {"empty", "", nullptr, "", rule + "\"; nothing was written"},
        {"hidden", ".x.json", nullptr, "", rule + ".x.json\"; nothing was written"},
        {"another suffix", "x.sh", nullptr, "", rule + "x.sh\"; nothing was written"},
        {"65 characters", std::string(60, 'a') + ".json", nullptr, "",
         rule + std::string(60, 'a') + ".json\"; nothing was written"},
        {"a symlink there pointing outside", "link.json", [&] { fs::create_symlink(outside, folder / "link.json"); },
         "link-2.json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before();
        // Entries are counted in base and in the folder, the folder counting 0 while it is absent.
        // A refused name must leave the total unchanged, so even a newly made folder would show.
        const auto filesBefore =
            std::distance(fs::directory_iterator(base), fs::directory_iterator()) +
            (fs::exists(folder) ? std::distance(fs::directory_iterator(folder), fs::directory_iterator()) : 0);
        std::string text, written;
        const Outcome outcome = device->SaveCalibration(folder.string(), c.name, text, written);
        if (c.written.empty()) {
            ASSERT_TRUE(outcome);
            EXPECT_EQ(outcome->reason, "BadName");
            EXPECT_EQ(outcome->description, c.refusal);
            const auto filesAfter =
                std::distance(fs::directory_iterator(base), fs::directory_iterator()) +
                (fs::exists(folder) ? std::distance(fs::directory_iterator(folder), fs::directory_iterator()) : 0);
            EXPECT_EQ(filesAfter, filesBefore) << "nothing was written";
        } else {
            ExpectDone(outcome);
            EXPECT_EQ(written, (folder / c.written).string());
            // The text returned is exactly what the file holds.
            EXPECT_EQ(read(written), text);
            EXPECT_EQ(text.rfind("{\"model\":\"lx5\",\"name\":\"LX5\",\"serial_number\":\"777\",\"date\":", 0), 0u);
            // The coefficients must appear exactly in this form in the saved text.
            EXPECT_NE(text.find("\"coefficients\":[1.5e-09,-0.00011,1.345,338.6]"), std::string::npos) << text;
        }
        // The file outside the folder is checked after every case, refusals included.
        EXPECT_EQ(read(outside), "kept\n");
    }
    // The first file still exists after the later saves and reads the same as the second.
    EXPECT_EQ(read(folder / "calibration.json"), read(folder / "calibration-2.json")) << "the first is untouched";
    EXPECT_TRUE(fs::is_symlink(folder / "link.json"));

    // A folder the server cannot use: said, and nothing made.
    fs::create_directories(base / "file-not-folder");
    std::ofstream(base / "file-not-folder" / "x") << "";
    std::string text, written;
    // A regular file given as the folder is refused as FileNotWritten, with the system's "Not a
    // directory" in the text.
    const Outcome refused = device->SaveCalibration((base / "file-not-folder" / "x").string(), "c.json", text, written);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, "FileNotWritten");
    EXPECT_EQ(refused->description, "cannot open the calibration folder " + (base / "file-not-folder" / "x").string() +
                                        ": Not a directory; nothing was written");
    // A relative folder is refused before anything is opened, with the property to set.
    const Outcome relative = device->SaveCalibration("calibrations", "c.json", text, written);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->description,
              "the calibration folder is not set to an absolute path (\"calibrations\"): set the property "
              "CalibrationFolder, then run Init; nothing was written");
    fs::remove_all(base);
}

// The device properties and the place they name.
struct PlaceCase {
    const char* what;
    lxtango::DeviceProperties properties;
    const char* description;  // the place's, or the error's when it is refused
    bool accepted;
};

TEST(SensorPlace, PropertiesNameOnePlaceOrSayWhichToSet) {
    auto props = [](std::string port, std::string serial, std::string emulator, std::string model = "",
                    long long baud = 921600) {
        lxtango::DeviceProperties p;
        p.port = std::move(port);
        p.serialNumber = std::move(serial);
        p.emulator = std::move(emulator);
        p.model = std::move(model);
        p.baud = baud;
        return p;
    };
    // The accepted rules: either Emulator or Port/SerialNumber, never both. Model is lx5, lx9 or
    // empty, and the baud is at least 50. In the Emulator text the model comes first in either
    // case, or from the Model property. An emulator option error is wrapped in the property's own
    // text.
    const PlaceCase cases[] = {
        {"a port", props("/dev/ttyUSB0", "", ""), "/dev/ttyUSB0", true},
        {"a serial number", props("", "00012345", ""), "serial number 00012345 on any port", true},
        {"the emulator by model", props("", "", "lx9"), "the emulated LX9 in this process", true},
        {"the emulator with options", props("", "", "LX5 --stamp --seed 3"), "the emulated LX5 in this process", true},
        {"the emulator with the model property", props("", "", "--stamp", "lx9"), "the emulated LX9 in this process",
         true},
        {"nothing", props("", "", ""),
         "no sensor is configured: set the device property Port (a serial port such as /dev/ttyUSB0), SerialNumber "
         "(a sensor looked for on every port) or Emulator (lx5 or lx9, with emulator options), then run Init",
         false},
        {"both", props("/dev/ttyUSB0", "", "lx5"),
         "the device properties Emulator and Port or SerialNumber exclude each other: keep either the emulator or "
         "the sensor's place, then run Init",
         false},
        {"a model that does not exist", props("/dev/ttyUSB0", "", "", "lx7"),
         "the device property Model is lx5, lx9, or empty to find the model by asking, not \"lx7\"; correct it, then "
         "run Init",
         false},
        {"no line rate", props("/dev/ttyUSB0", "", "", "", 0),
         "the device property Baud is the line rate, from 50 (921600 for the sensors), not 0; correct it, then run "
         "Init",
         false},
        {"an emulator option that does not exist", props("", "", "lx5 --bogus"),
         "the device property Emulator (\"lx5 --bogus\"): unknown option --bogus; correct it, then run Init", false},
    };
    for (const PlaceCase& c : cases) {
        lxtango::SensorPlace place;
        std::string error;
        EXPECT_EQ(lxtango::ReadSensorPlace(c.properties, place, error), c.accepted) << c.what;
        EXPECT_EQ(c.accepted ? place.description : error, c.description) << c.what;
    }
    lxtango::SensorPlace place;
    std::string error;
    // A port and a serial number may be given together. The port is kept exactly as written, and
    // the model counts as given.
    ASSERT_TRUE(lxtango::ReadSensorPlace(props("ttyUSB1", "00012345", "", "lx9", 115200), place, error));
    EXPECT_EQ(place.request.port, "ttyUSB1");
    EXPECT_EQ(place.request.serialNumber, "00012345");
    EXPECT_TRUE(place.request.modelGiven);
    EXPECT_EQ(place.request.model, lxstation::Model::Lx9);
    EXPECT_EQ(place.request.baud, 115200);
    // Emulator options reach the place's emulator settings, baud and stamp included.
    ASSERT_TRUE(lxtango::ReadSensorPlace(props("", "", "lx5 --stamp --baud 115200"), place, error));
    EXPECT_EQ(place.emulator.baud, 115200);
    EXPECT_TRUE(place.emulator.lx5.stamp);
}

}  // namespace
