// The acquisition layer over the drivers, against emulated sensors in this
// process on a virtual clock: opening and probing, the limits of each
// model, the same-sensor rule, the wavelength axis, calibration read-back,
// whole-call retries with their reasons, a line gone, cancel, and a series
// with a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "emulated_line.h"
#include "common/status.h"
#include "lxspectra.h"
#include "station/identify.h"
#include "station/series.h"
#include "station/series_output.h"
#include "station/station.h"
#include "emulator/spectrum.h"

namespace {

using lxsim::FaultKind;
using lxstation::EventKind;
using lxstation::Failure;
using lxstation::Model;
using lxtest::EmulatedLine;
using lxtest::FaultyDevice;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a test keeps of an event.
struct Heard {
    EventKind kind;
    int index;
    int attempt;
    std::int32_t status;
    std::string text;
};

// A station on a virtual clock, opened on an emulated sensor.
class StationTest : public ::testing::Test {
protected:
    StationTest() {
        station.SetEventHandler([this](const lxstation::Event& e) {
            if (e.kind != EventKind::State) heard.push_back({e.kind, e.index, e.attempt, e.status, e.text});
            if (onEvent) onEvent(e);
        });
    }

    // Opens the device, the model given or (null) found by probing.
    bool Open(std::unique_ptr<FaultyDevice> device, const Model* model, Failure& why,
              const std::string& serialNumber = {}) {
        auto made = std::make_unique<EmulatedLine>(std::move(device), clock);
        line = made.get();
        lxstation::OpenRequest request;
        request.modelGiven = model != nullptr;
        if (model != nullptr) request.model = *model;
        request.serialNumber = serialNumber;
        return station.OpenLine(std::move(made), request, why);
    }
    void OpenOrFail(std::unique_ptr<FaultyDevice> device, Model model) {
        Failure why;
        ASSERT_TRUE(Open(std::move(device), &model, why)) << why.reason;
        heard.clear();
    }
    std::vector<Heard> Of(EventKind kind) const {
        std::vector<Heard> found;
        for (const Heard& h : heard)
            if (h.kind == kind) found.push_back(h);
        return found;
    }

    lxtest::VirtualClock clock;
    lxstation::Station station{&clock};
    EmulatedLine* line = nullptr;
    std::vector<Heard> heard;
    std::function<void(const lxstation::Event&)> onEvent;
};

// --- opening ---

TEST_F(StationTest, TheModelIsFoundByProbingAndWhatTheSensorIsComesWithIt) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<FaultyDevice>()> device;
        Model model;
        std::string label;
        int pixels;
    };
    const Case cases[] = {
        {"lx5", [] { return lxtest::EmulatedLx5(); }, Model::Lx5, "LX5 00012345", 512},
        {"lx9", [] { return lxtest::EmulatedLx9(); }, Model::Lx9, "LX9A 0042", 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Failure why;
        const std::uint64_t began = clock.Now();
        ASSERT_TRUE(Open(c.device(), nullptr, why)) << why.reason;
        EXPECT_EQ(station.GetModel(), c.model);
        EXPECT_EQ(station.Label(), c.label);
        EXPECT_EQ(station.Pixels(), c.pixels);
        EXPECT_EQ(station.FullScale(), 65535);
        EXPECT_EQ(station.Wavelengths().size(), static_cast<std::size_t>(c.pixels));
        if (c.model == Model::Lx9) {
            // The LX5's queries go unanswered for the probe's half second.
            EXPECT_GE(clock.Now() - began, lxstation::PROBE_ANSWER_MS);
            EXPECT_LT(clock.Now() - began, lxstation::PROBE_ANSWER_MS + 200);
        }
        EXPECT_TRUE(heard.empty()) << heard.front().text;
    }
}

// Nothing attached: each model asked for half a second, then the message
// that says to check the power. Something that answers wrongly: what went
// wrong, never the power.
TEST_F(StationTest, AnOpenThatFailsSaysWhatWentWrong) {
    struct Case {
        const char* name;
        const Model* model;
        bool mute;
        std::optional<FaultKind> fault;
        std::int32_t status;
        std::string reason;
        std::uint64_t tookMs;
    };
    static const Model lx5 = Model::Lx5;
    const Case cases[] = {
        {"nothing_either_model", nullptr, true, std::nullopt, LX_NOT_FOUND,
         "the device on the emulator does not answer as an LX5 or LX9: nothing answered the LX5 or LX9 queries "
         "within 500 ms; check the port, the line rate and that the sensor has power",
         1001},
        {"nothing_lx5", &lx5, true, std::nullopt, LX_NOT_FOUND,
         "the device on the emulator does not answer as an LX5: nothing answered the LX5 queries within 500 ms; "
         "check the port, the line rate and that the sensor has power",
         500},
        {"checksum_lx5", &lx5, false, FaultKind::Checksum, LX_CHECKSUM,
         "the device on the emulator does not answer as an LX5: replies failed their checksum (3 requests in 0.0 s)",
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        auto device = lxtest::EmulatedLx5();
        device->mute = c.mute;
        if (c.fault) device->Spoil(*c.fault);
        Failure why;
        const std::uint64_t began = clock.Now();
        EXPECT_FALSE(Open(std::move(device), c.model, why));
        EXPECT_EQ(why.status, c.status);
        EXPECT_EQ(why.reason, c.reason);
        EXPECT_EQ(clock.Now() - began, c.tookMs);
        EXPECT_EQ(Of(EventKind::Retry).size(), c.mute ? 0u : 3u) << "silence is not asked again";
        EXPECT_FALSE(station.IsOpen());
    }
}

// One bad reply during start-up is asked again, and the open goes on.
TEST_F(StationTest, StartUpQueriesAreAskedAgainAfterAFailure) {
    auto device = lxtest::EmulatedLx5();
    device->Spoil(FaultKind::Checksum);
    FaultyDevice* faulty = device.get();
    onEvent = [&](const lxstation::Event& e) {
        if (e.kind == EventKind::Retry) faulty->Heal();
    };
    Failure why;
    const Model lx5 = Model::Lx5;
    ASSERT_TRUE(Open(std::move(device), &lx5, why)) << why.reason;
    const std::vector<Heard> retries = Of(EventKind::Retry);
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].index, 0);
    EXPECT_EQ(retries[0].status, LX_CHECKSUM);
    EXPECT_EQ(retries[0].text, "replies failed their checksum (3 requests in 0.0 s)");
}

TEST_F(StationTest, AnotherSerialNumberIsNamed) {
    Failure why;
    const Model lx5 = Model::Lx5;
    EXPECT_FALSE(Open(lxtest::EmulatedLx5(), &lx5, why, "99999"));
    EXPECT_EQ(why.status, LX_OTHER_SENSOR);
    EXPECT_EQ(why.reason, "the sensor on the emulator has serial number 00012345, not 99999");
    EXPECT_TRUE(Open(lxtest::EmulatedLx5(), &lx5, why, "00012345")) << why.reason;
}

// --- what each model takes ---

TEST_F(StationTest, EachModelTakesTheSettingsOfItsTableAndRefusesTheRestAlike) {
    struct Case {
        Model model;
        lxstation::Setting setting;
        int value;
        std::string refusal;  // empty: taken
    };
    const Case cases[] = {
        {Model::Lx5, lxstation::Setting::Exposure, 1, ""},
        {Model::Lx5, lxstation::Setting::Exposure, 65535, ""},
        {Model::Lx5, lxstation::Setting::Exposure, 0, "exposure 0 is outside the LX5's range of 1 to 65535"},
        {Model::Lx5, lxstation::Setting::Exposure, 70000, "exposure 70000 is outside the LX5's range of 1 to 65535"},
        {Model::Lx9, lxstation::Setting::Exposure, 65536, "exposure 65536 is outside the LX9's range of 1 to 65535"},
        {Model::Lx9, lxstation::Setting::Exposure, -1, "exposure -1 is outside the LX9's range of 1 to 65535"},
        {Model::Lx5, lxstation::Setting::Average, 10000, ""},
        {Model::Lx5, lxstation::Setting::Average, 10001, "average 10001 is outside the LX5's range of 1 to 10000"},
        {Model::Lx9, lxstation::Setting::Average, 0, "average 0 is outside the LX9's range of 1 to 10000"},
        {Model::Lx9, lxstation::Setting::Boxcar, 0, ""},
        {Model::Lx9, lxstation::Setting::Boxcar, 500, ""},
        {Model::Lx9, lxstation::Setting::Boxcar, 501, "boxcar 501 is outside the LX9's range of 0 to 500"},
        {Model::Lx5, lxstation::Setting::Boxcar, -1, "boxcar -1 is outside the LX5's range of 0 to 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lxstation::ModelName(c.model)) + " " + lxstation::SettingName(c.setting) + " " +
                     std::to_string(c.value));
        OpenOrFail(c.model == Model::Lx9 ? lxtest::EmulatedLx9() : lxtest::EmulatedLx5(), c.model);
        EXPECT_EQ(lxstation::RefusalText(c.model, c.setting, c.value), c.refusal);
        std::string error;
        bool taken = false;
        int now = 0;
        const int before = c.setting == lxstation::Setting::Exposure  ? station.Exposure()
                           : c.setting == lxstation::Setting::Average ? station.Average()
                                                                      : station.Boxcar();
        switch (c.setting) {
            case lxstation::Setting::Exposure:
                taken = station.SetExposure(c.value, error);
                now = station.Exposure();
                break;
            case lxstation::Setting::Average:
                taken = station.SetAverage(c.value, error);
                now = station.Average();
                break;
            case lxstation::Setting::Boxcar:
                taken = station.SetBoxcar(c.value, error);
                now = station.Boxcar();
                break;
        }
        EXPECT_EQ(taken, c.refusal.empty());
        EXPECT_EQ(error, c.refusal);
        EXPECT_EQ(now, taken ? c.value : before) << "a refused value changes nothing";
    }
}

// --- the same-sensor rule ---

TEST(SameSensor, NameSerialNumberAndPixelsAllCount) {
    const lxstation::SensorIdentity base{"LX5", "00012345", 512};
    struct Case {
        lxstation::SensorIdentity other;
        bool same;
    };
    const Case cases[] = {
        {{"LX5", "00012345", 512}, true},   {{"LX5", "00012346", 512}, false}, {{"LX5X", "00012345", 512}, false},
        {{"LX5", "00012345", 2048}, false}, {{"", "00012345", 512}, false},    {{"LX5", "", 512}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lxstation::SameSensor(base, c.other), c.same)
            << c.other.name << " " << c.other.serialNumber << " " << c.other.pixels;
}

// --- the wavelength axis ---

// One rule: the coefficients as the device sent them, through LXSWavelengths
// (the LX5's 64-bit values, not the record's 32-bit copies).
TEST_F(StationTest, TheAxisComesFromTheCoefficientsTheDeviceSent) {
    lxsim::Lx5Config config;
    config.coefficients = {1.5e-9, -1.1e-4, 1.345, 338.6 + 1e-9};
    OpenOrFail(lxtest::EmulatedLx5(config), Model::Lx5);
    std::vector<double> expected(512);
    LXSWavelengths(config.coefficients.data(), expected.data(), 512);
    EXPECT_EQ(station.Wavelengths(), expected);
    EXPECT_EQ(station.Coefficients(), config.coefficients);
    EXPECT_NE(static_cast<double>(station.Info().a[3]), config.coefficients[3]) << "the record holds floats";

    lxsim::Lx9Config nine;
    OpenOrFail(lxtest::EmulatedLx9(nine), Model::Lx9);
    const double a9[4] = {nine.coefficients[0], nine.coefficients[1], nine.coefficients[2], nine.coefficients[3]};
    std::vector<double> expected9(2048);
    LXSWavelengths(a9, expected9.data(), 2048);
    EXPECT_EQ(station.Wavelengths(), expected9);
}

// --- calibration ---

class CalibrationTest : public StationTest {
protected:
    void SetUp() override {
        dir = ::testing::TempDir() + "station_calibration_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(CalibrationTest, WrittenOnlyToItsSensorAndReadBack) {
    auto device = lxtest::EmulatedLx5();
    FaultyDevice* faulty = device.get();
    OpenOrFail(std::move(device), Model::Lx5);
    lxstation::CalibrationFile wanted{"lx5", "LX5", "00012345", "2024-05-01T12:00:00Z", {0, 0.001, 1.25, 350.5}};
    struct Case {
        const char* name;
        std::string serialNumber;
        std::string model;
        bool force;
        bool forget;  // the device acknowledges and keeps its old coefficients
        std::int32_t status;
        std::string reason;  // its beginning
    };
    const Case cases[] = {
        {"other_serial", "77777777", "lx5", false, false, LX_OTHER_SENSOR,
         "the calibration is for serial number 77777777, the sensor is LX5 00012345"},
        {"other_model", "00012345", "lx9", false, false, LX_OTHER_SENSOR,
         "the calibration is for an lx9, the sensor is an lx5"},
        {"not_kept", "00012345", "lx5", false, true, LX_WRONG_REPLY,
         "the device does not report the coefficients written; the previous ones are in "},
        {"forced", "77777777", "lx5", true, false, LX_OK, ""},
        {"written", "00012345", "lx5", false, false, LX_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wanted.serialNumber = c.serialNumber;
        wanted.model = c.model;
        wanted.coefficients[3] += 1.0;
        faulty->forgetCoefficients = c.forget;
        const std::array<double, 4> before = station.Coefficients();
        std::string backup;
        Failure why;
        const bool ok = station.WriteCalibration(wanted, c.force, dir + "new.json", backup, why);
        EXPECT_EQ(ok, c.status == LX_OK);
        EXPECT_EQ(why.status, c.status);
        EXPECT_EQ(why.reason.substr(0, c.reason.size()), c.reason);
        EXPECT_EQ(backup.empty(), c.status == LX_OTHER_SENSOR) << "nothing saved for a write refused";
        if (!backup.empty()) {
            lxstation::CalibrationFile saved;
            std::string error;
            ASSERT_TRUE(lxstation::LoadCalibration(backup, saved, error)) << error;
            EXPECT_EQ(saved.coefficients, before) << "the previous calibration, as it was";
        }
        if (ok) {
            EXPECT_EQ(station.Coefficients(), wanted.coefficients) << "read back from the device";
            std::vector<double> axis(512);
            LXSWavelengths(wanted.coefficients.data(), axis.data(), 512);
            EXPECT_EQ(station.Wavelengths(), axis);
        } else {
            EXPECT_EQ(station.Coefficients(), before);
        }
    }
}

TEST_F(CalibrationTest, TheLx9TakesNoCalibrationWrite) {
    OpenOrFail(lxtest::EmulatedLx9(), Model::Lx9);
    lxstation::CalibrationFile wanted{"lx9", "LX9A", "0042", "d", {0, 0, 1, 400}};
    std::string backup;
    Failure why;
    EXPECT_FALSE(station.WriteCalibration(wanted, false, dir + "new.json", backup, why));
    EXPECT_EQ(why.status, LX_BAD_ARGUMENT);
    EXPECT_EQ(why.reason, "the LX9 takes no calibration write");
    EXPECT_TRUE(backup.empty());
}

// --- retries ---

// A spectrum that fails is asked for again as a whole call, each failure
// reported with its reason; once the retries are spent the failure carries
// the reason of the last. The device is healed after `failing` failures
// (never, for as many as the calls).
TEST_F(StationTest, AFailedSpectrumIsAskedForAgainWithTheReasonOfEachFailure) {
    struct Case {
        const char* name;
        Model model;
        FaultKind fault;
        int failing;  // calls that fail before the device is healed
        int retries;
        bool delivered;
        std::int32_t status;
        std::string reason;  // of each failure
        std::uint64_t tookMs;
    };
    const Case cases[] = {
        {"lx5_busy_once", Model::Lx5, FaultKind::Busy, 1, 3, true, LX_BUSY,
         "the device stayed busy (9 requests in 19.4 s)", 19433},
        // Asked again at once: below.
        {"lx5_checksum_twice", Model::Lx5, FaultKind::Checksum, 2, 3, true, LX_CHECKSUM,
         "replies failed their checksum (3 requests in 0.0 s)", 10},
        {"lx5_silence_spent", Model::Lx5, FaultKind::Silence, 99, 3, false, LX_TIMEOUT,
         "no reply (9 requests in 32.0 s)", 128160},
        {"lx5_silence_no_retries", Model::Lx5, FaultKind::Silence, 99, 0, false, LX_TIMEOUT,
         "no reply (9 requests in 32.0 s)", 32040},
        {"lx9_checksum_once", Model::Lx9, FaultKind::Checksum, 1, 3, true, LX_CHECKSUM,
         "replies failed their checksum (1 request in 0.0 s)", 104},
        {"lx9_silence_spent", Model::Lx9, FaultKind::Silence, 99, 2, false, LX_TIMEOUT, "no reply (1 request in 1.0 s)",
         3005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = c.model == Model::Lx9 ? lxtest::EmulatedLx9() : lxtest::EmulatedLx5();
        FaultyDevice* faulty = device.get();
        OpenOrFail(std::move(device), c.model);
        std::string error;
        ASSERT_TRUE(station.SetRetries(c.retries, error));
        ASSERT_TRUE(station.SetExposure(100, error));
        faulty->Spoil(c.fault);
        int failed = 0;
        onEvent = [&](const lxstation::Event& e) {
            if (e.kind == EventKind::Retry && ++failed == c.failing) faulty->Heal();
        };
        lxstation::Spectrum spectrum;
        Failure why;
        const std::uint64_t began = clock.Now();
        EXPECT_EQ(station.Acquire(spectrum, why, 7), c.delivered);
        onEvent = nullptr;
        const std::vector<Heard> retries = Of(EventKind::Retry);
        const int calls = c.delivered ? c.failing + 1 : c.retries + 1;
        ASSERT_EQ(retries.size(), static_cast<std::size_t>(calls - 1));
        for (std::size_t i = 0; i < retries.size(); ++i) {
            EXPECT_EQ(retries[i].index, 7);
            EXPECT_EQ(retries[i].attempt, static_cast<int>(i) + 1);
            EXPECT_EQ(retries[i].status, c.status);
            EXPECT_EQ(retries[i].text, c.reason);
        }
        if (c.delivered) {
            EXPECT_EQ(spectrum.attempts, calls);
            EXPECT_EQ(spectrum.values.size(), static_cast<std::size_t>(station.Pixels()));
            EXPECT_GE(spectrum.monotonicMs, began) << "the time of the attempt that delivered";
        } else {
            EXPECT_EQ(why.status, c.status);
            EXPECT_EQ(why.reason, c.reason);
            EXPECT_STREQ(why.StatusText(), lx::StatusText(c.status));
        }
        EXPECT_EQ(clock.Now() - began, c.tookMs);
        faulty->Heal();
    }
}

// A reply known to be bad (its checksum, a length no reply has) answers its
// request: none other will come. The LX5's spectrum request waits out its
// time-out of 2 x exposure + 2000 ms after such a reply unless it is its
// first or sixth attempt, and its generic command after any odd one; the
// layer ends the call once every request has had its reply and asks again
// at once. A bad reply the driver asks again for itself (its first
// attempt's) is left to it. The time is the virtual clock's.
TEST_F(StationTest, ABadReplyIsAskedForAgainAtOnceNotAfterTheTimeOut) {
    struct Case {
        const char* name;
        FaultKind fault;
        int spoiled;  // replies spoiled from the first; 0: all of them
        int retries;
        bool delivered;
        std::vector<std::string> reasons;  // of each failure, in order
        std::uint64_t tookMs;
        int requests;  // that reached the device
    };
    const std::string checksum = "replies failed their checksum (3 requests in 0.0 s)";
    const Case cases[] = {
        // The exposure's reply and the spectrum's first: the driver's own
        // resend brings the spectrum in the same call.
        {"checksum_driver_resends", FaultKind::Checksum, 2, 3, true, {}, 3, 3},
        // The resend's reply too: asked again at once, the exposure with it.
        {"checksum_asked_again", FaultKind::Checksum, 3, 3, true, {checksum}, 6, 5},
        {"checksum_spent", FaultKind::Checksum, 0, 2, false, {checksum, checksum, checksum}, 12, 9},
        // The exposure's reply and its resend's announce 65535 bytes: the
        // call ends at the second, and the rest of that reply is let pass
        // before the next request.
        {"oversize_asked_again",
         FaultKind::Oversize,
         2,
         3,
         true,
         {"a reply announced more bytes than a reply holds (2 requests in 0.0 s)"},
         114,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = lxtest::EmulatedLx5();
        FaultyDevice* faulty = device.get();
        OpenOrFail(std::move(device), Model::Lx5);
        std::string error;
        ASSERT_TRUE(station.SetRetries(c.retries, error));
        ASSERT_TRUE(station.SetExposure(100, error));
        faulty->Spoil(c.fault, c.spoiled);
        faulty->requests = 0;
        lxstation::Spectrum spectrum;
        Failure why;
        const std::uint64_t began = clock.Now();
        EXPECT_EQ(station.Acquire(spectrum, why, 1), c.delivered) << why.reason;
        EXPECT_EQ(clock.Now() - began, c.tookMs);
        EXPECT_EQ(faulty->requests, c.requests);
        std::vector<std::string> reasons;
        for (const Heard& h : Of(EventKind::Retry)) reasons.push_back(h.text);
        if (!c.delivered) reasons.push_back(why.reason);
        EXPECT_EQ(reasons, c.reasons);
        if (c.delivered) {
            EXPECT_EQ(spectrum.values.size(), 512u);
        }
        faulty->Heal();
    }
}

// --- a line gone ---

// Not retried: without reconnecting it fails at once; with it the layer
// waits for the line, checks the sensor and takes the scan again.
TEST_F(StationTest, ALineGoneIsNotRetriedButReconnected) {
    struct Case {
        const char* name;
        bool reconnect;
        std::function<void(EmulatedLine&)> afterUnplug;  // what the wait finds
        bool delivered;
        std::int32_t status;
        std::string reason;
    };
    const Case cases[] = {
        {"no_reconnect", false, nullptr, false, LX_LINE_GONE,
         "the line failed while writing to the emulator: unplugged"},
        {"back", true, [](EmulatedLine& l) { l.Plug(lxtest::EmulatedLx5()); }, true, LX_OK, ""},
        {"another_sensor", true,
         [](EmulatedLine& l) {
             lxsim::Lx5Config other;
             other.serial = "99999999";
             l.Plug(lxtest::EmulatedLx5(other));
         },
         false, LX_OTHER_SENSOR,
         "another sensor came back on the emulator: LX5 99999999 with 512 pixels, not LX5 00012345 with 512"},
        {"stays_away", true, [](EmulatedLine&) {}, false, LX_LINE_GONE,
         "the emulator did not come back within 2 s (11 tries)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenOrFail(lxtest::EmulatedLx5(), Model::Lx5);
        station.SetReconnect(c.reconnect, std::chrono::milliseconds(2000));
        line->Unplug();
        bool plugged = false;
        onEvent = [&](const lxstation::Event& e) {
            if (e.kind == lxstation::EventKind::State && e.state == lxstation::State::Reconnecting && !plugged &&
                c.afterUnplug) {
                plugged = true;
                c.afterUnplug(*line);
            }
        };
        lxstation::Spectrum spectrum;
        Failure why;
        EXPECT_EQ(station.Acquire(spectrum, why, 3), c.delivered);
        onEvent = nullptr;
        EXPECT_TRUE(Of(EventKind::Retry).empty()) << "a line gone is never retried as a failed call";
        EXPECT_EQ(why.status, c.status);
        EXPECT_EQ(why.reason, c.reason);
        const std::vector<Heard> gaps = Of(EventKind::Gap);
        EXPECT_EQ(gaps.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(gaps[0].index, 3);
            EXPECT_EQ(gaps[0].text.rfind("gap: line lost at ", 0), 0u) << gaps[0].text;
            EXPECT_EQ(spectrum.attempts, 2);
        } else if (c.reconnect) {
            // The wait ended without the sensor: the next call waits for it
            // again rather than take a scan from whatever is on the line.
            int waits = 0;
            onEvent = [&](const lxstation::Event& e) {
                if (e.kind == lxstation::EventKind::State && e.state == lxstation::State::Reconnecting) ++waits;
            };
            EXPECT_FALSE(station.Acquire(spectrum, why, 4));
            onEvent = nullptr;
            EXPECT_EQ(waits, 1);
            EXPECT_EQ(why.status, c.status);
        }
    }
}

// --- waiting for the sensor at start-up ---

// A port that is not there yet is tried every 200 ms on the layer's clock,
// each failure a retry event, until its sensor opens; the wait is bounded
// and says what the last try found; a cancel ends it within a look; another
// sensor than the one asked for ends it at once.
TEST_F(StationTest, AnOpenWaitsForTheSensorToAppear) {
    struct Case {
        const char* name;
        std::uint64_t appearsAfterMs;  // 0: never
        std::uint64_t cancelAtMs;      // 0: no cancel
        std::string serialNumber;      // asked for; empty: any
        bool opened;
        std::int32_t status;
        std::string reason;
        std::uint64_t tookMs;
        int retries;
    };
    const std::string missing = "/dev/ttyUSB7 is missing";
    const Case cases[] = {
        {"appears", 1000, 0, "", true, LX_OK, "", 1000, 5},
        {"never", 0, 0, "", false, LX_PORT_MISSING,
         "no sensor opened on /dev/ttyUSB7 within 2 s (11 tries): " + missing, 2000, 10},
        {"cancelled", 0, 700, "", false, LX_CANCELLED, "cancelled", 700, 4},
        {"another_sensor", 600, 0, "99999999", false, LX_OTHER_SENSOR,
         "the sensor on the emulator has serial number 00012345, not 99999999", 600, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        station.Close();
        station.ResetCancel();
        heard.clear();
        const std::uint64_t began = clock.Now();
        if (c.cancelAtMs != 0)
            clock.OnAdvance([&, at = began + c.cancelAtMs](std::uint64_t now) {
                if (now >= at) station.Cancel();
            });
        int tries = 0;
        auto tryOpen = [&](Failure& failure) {
            ++tries;
            if (c.appearsAfterMs == 0 || clock.Now() < began + c.appearsAfterMs) {
                failure = {LX_PORT_MISSING, missing, true};
                return false;
            }
            auto made = std::make_unique<EmulatedLine>(lxtest::EmulatedLx5(), clock);
            lxstation::OpenRequest request;
            request.modelGiven = true;
            request.serialNumber = c.serialNumber;
            return station.OpenLine(std::move(made), request, failure);
        };
        Failure why;
        EXPECT_EQ(station.AwaitOpen(tryOpen, "/dev/ttyUSB7", std::chrono::milliseconds(2000), why), c.opened);
        clock.OnAdvance(nullptr);
        EXPECT_EQ(station.IsOpen(), c.opened);
        EXPECT_EQ(why.status, c.status);
        EXPECT_EQ(why.reason, c.reason);
        // The opening's own exchanges take a few virtual milliseconds.
        EXPECT_GE(clock.Now() - began, c.tookMs);
        EXPECT_LT(clock.Now() - began, c.tookMs + 50);
        const std::vector<Heard> retries = Of(EventKind::Retry);
        ASSERT_EQ(static_cast<int>(retries.size()), c.retries);
        for (int i = 0; i < c.retries; ++i) {
            EXPECT_EQ(retries[static_cast<std::size_t>(i)].attempt, i + 1);
            EXPECT_EQ(retries[static_cast<std::size_t>(i)].status, LX_PORT_MISSING);
            EXPECT_EQ(retries[static_cast<std::size_t>(i)].text, missing);
        }
    }
#ifndef _WIN32
    // A real port that is not there: the same wait through Open.
    station.ResetCancel();
    lxstation::OpenRequest request;
    request.port = "/dev/ttyLXSTATION-NONE";
    const std::uint64_t began = clock.Now();
    Failure why;
    EXPECT_FALSE(station.OpenWaiting(request, std::chrono::milliseconds(1000), why));
    EXPECT_EQ(why.status, LX_PORT_MISSING);
    EXPECT_EQ(why.reason.rfind("no sensor opened on /dev/ttyLXSTATION-NONE within 1 s (6 tries): ", 0), 0u)
        << why.reason;
    EXPECT_EQ(clock.Now() - began, 1000u);
#endif
}

// The gap of a line lost and back says what was taken again after it: the
// spectrum of a series by its number, a lone spectrum as such (it has no
// number), the exposure search as run again.
TEST_F(StationTest, AGapSaysWhatWasTakenAgainAfterIt) {
    const struct {
        const char* name;
        std::function<bool(lxstation::Station&, Failure&)> call;
        int index;
        std::string after;
    } cases[] = {
        {"lone spectrum",
         [](lxstation::Station& s, Failure& why) {
             lxstation::Spectrum spectrum;
             return s.Acquire(spectrum, why);
         },
         0, "the spectrum taken after the gap"},
        {"spectrum of a series",
         [](lxstation::Station& s, Failure& why) {
             lxstation::Spectrum spectrum;
             return s.Acquire(spectrum, why, 7);
         },
         7, "spectrum 7 taken after the gap"},
        {"dark", [](lxstation::Station& s, Failure& why) { return s.TakeDark(why); }, 0,
         "the spectrum taken after the gap"},
        {"exposure search", [](lxstation::Station& s, Failure& why) { return s.SearchExposure(80, why) > 0; }, 0,
         "the exposure search run again after the gap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenOrFail(lxtest::EmulatedLx5(), Model::Lx5);
        station.SetReconnect(true, std::chrono::milliseconds(2000));
        line->Unplug();
        std::vector<std::string> expected;
        onEvent = [&](const lxstation::Event& e) {
            if (e.kind == EventKind::State && e.state == lxstation::State::Reconnecting)
                line->Plug(lxtest::EmulatedLx5());
            if (e.kind == EventKind::Gap && e.gap != nullptr)
                expected.push_back("gap: line lost at " + e.gap->lostUtc + ", back at " + e.gap->backUtc + "; " +
                                   c.after);
        };
        Failure why;
        EXPECT_TRUE(c.call(station, why)) << why.reason;
        onEvent = nullptr;
        const std::vector<Heard> gaps = Of(EventKind::Gap);
        ASSERT_EQ(gaps.size(), 1u);
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_EQ(gaps[0].index, c.index);
        EXPECT_EQ(gaps[0].text, expected[0]);
    }
}

// --- cancel ---

// From another thread or a signal handler, during a spectrum, the exposure
// search or a series' wait: the call ends within a driver's poll, with
// LX_CANCELLED, and nothing is retried.
TEST_F(StationTest, CancelEndsTheRunningCallAndIsNotRetried) {
    auto device = lxtest::EmulatedLx5();
    FaultyDevice* faulty = device.get();
    OpenOrFail(std::move(device), Model::Lx5);
    faulty->Spoil(FaultKind::Silence);
    const std::uint64_t began = clock.Now();
    clock.OnAdvance([&, at = began + 100](std::uint64_t now) {
        if (now >= at) station.Cancel();
    });
    lxstation::Spectrum spectrum;
    Failure why;
    EXPECT_FALSE(station.Acquire(spectrum, why));
    clock.OnAdvance(nullptr);
    EXPECT_EQ(why.status, LX_CANCELLED);
    EXPECT_LT(clock.Now() - began, 200u);
    EXPECT_TRUE(Of(EventKind::Retry).empty());
    // It stands until reset: the next call ends at once too.
    EXPECT_FALSE(station.Acquire(spectrum, why));
    EXPECT_EQ(why.status, LX_CANCELLED);
    station.ResetCancel();
    faulty->Heal();
    EXPECT_TRUE(station.Acquire(spectrum, why)) << why.reason;
}

// --- a series ---

// A spectrum given up once its retries are spent is a gap in both files and
// the series goes on; with stop-on-failure it ends the series there.
TEST_F(StationTest, ASeriesRecordsASpectrumGivenUpAndGoesOn) {
    const std::string dir = ::testing::TempDir();
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop on failure" : "gap");
        auto device = lxtest::EmulatedLx5();
        FaultyDevice* faulty = device.get();
        OpenOrFail(std::move(device), Model::Lx5);
        std::string error;
        ASSERT_TRUE(station.SetRetries(1, error));
        ASSERT_TRUE(station.SetExposure(10, error));
        // Spectrum 3 meets a silent device for all its attempts.
        onEvent = [&](const lxstation::Event& e) {
            if (e.kind == EventKind::State && e.state == lxstation::State::Acquiring) {
                if (e.index == 3) faulty->Spoil(FaultKind::Silence);
                if (e.index == 4) faulty->Heal();
            }
        };
        lxstation::SeriesPlan plan;
        plan.count = 5;
        plan.intervalS = 60;
        plan.stopOnFailure = stop;
        plan.seriesCsvPath = dir + "station_series.csv";
        plan.jsonlPath = dir + "station_series.jsonl";
        lxstation::Capture capture = station.Header(true);
        const lxstation::SeriesResult result = lxstation::RunSeries(station, plan, capture);
        onEvent = nullptr;
        const std::string csv = ReadFile(plan.seriesCsvPath), jsonl = ReadFile(plan.jsonlPath);
        if (stop) {
            EXPECT_TRUE(result.failed);
            EXPECT_EQ(result.failedIndex, 3);
            EXPECT_EQ(result.taken, 2);
            EXPECT_EQ(result.why.status, LX_TIMEOUT);
            EXPECT_EQ(csv.find("# gap"), std::string::npos);
            continue;
        }
        EXPECT_FALSE(result.failed);
        EXPECT_EQ(result.taken, 4);
        EXPECT_EQ(result.givenUp, 1);
        const std::size_t gap = csv.find("\n# gap: spectrum 3 given up at ");
        ASSERT_NE(gap, std::string::npos) << csv.substr(0, 400);
        const std::string gapLine = csv.substr(gap + 1, csv.find('\n', gap + 1) - gap - 1);
        EXPECT_EQ(gapLine.substr(gapLine.size() - 33), ": no reply (3 requests in 20.2 s)") << gapLine;
        EXPECT_LT(gap, csv.find("\n4,")) << "between spectra 2 and 4";
        EXPECT_GT(gap, csv.find("\n2,"));
        EXPECT_NE(jsonl.find("\n{\"gap\":{\"index\":3,\"given_up_utc\":\""), std::string::npos);
        EXPECT_NE(jsonl.find("\"reason\":\"no reply (3 requests in 20.2 s)\"}}\n{\"index\":4,"), std::string::npos)
            << jsonl.substr(0, 300);
        ASSERT_EQ(Of(EventKind::Gap).size(), 1u);
        EXPECT_EQ(Of(EventKind::Spectrum).size(), 4u);
        EXPECT_EQ(capture.notes.back().rfind("gap: spectrum 3 given up at ", 0), 0u);
    }
}

// A long series on a bad line: every fault of the emulator at 1 % and at
// 5 %, on both models. The series completes; every spectrum from 1 to the
// last is delivered exactly once, intact and in order (the emulator's
// stamp), or named in a gap.
TEST_F(StationTest, ASeriesOnABadLineAccountsForEverySpectrum) {
    struct Case {
        Model model;
        double rate;
        int spectra;
    };
    const Case cases[] = {
        {Model::Lx5, 0.01, 2000}, {Model::Lx9, 0.01, 1000}, {Model::Lx5, 0.05, 1000}, {Model::Lx9, 0.05, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lxstation::ModelName(c.model)) + " at " + std::to_string(c.rate));
        std::unique_ptr<FaultyDevice> device;
        if (c.model == Model::Lx9) {
            lxsim::Lx9Config config;
            config.stamp = true;
            device = lxtest::EmulatedLx9(config);
        } else {
            lxsim::Lx5Config config;
            config.stamp = true;
            device = lxtest::EmulatedLx5(config);
        }
        FaultyDevice* faulty = device.get();
        OpenOrFail(std::move(device), c.model);
        std::string error;
        ASSERT_TRUE(station.SetExposure(1, error));
        lxsim::FaultConfig faults;
        for (std::size_t k = 0; k < lxsim::kFaultKinds; ++k) faults.rate[k] = c.rate;
        faults.seed = 7;
        faulty->SpoilAtRandom(faults);
        std::vector<int> delivered, givenUp;
        std::uint32_t lastStamp = 0;
        int garbage = 0;
        onEvent = [&](const lxstation::Event& e) {
            if (e.kind == EventKind::Gap && e.gap != nullptr && e.gap->GivenUp()) givenUp.push_back(e.index);
            if (e.kind != EventKind::Spectrum) return;
            delivered.push_back(e.index);
            std::vector<std::uint16_t> samples = e.spectrum->raw;
            const std::uint32_t stamp = samples.size() > 2 ? samples[1] | std::uint32_t{samples[2]} << 16 : 0;
            std::vector<std::uint16_t> restamped = samples;
            if (stamp <= lastStamp || !lxsim::StampSamples(restamped, stamp, 1) || restamped != samples) ++garbage;
            lastStamp = stamp;
        };
        lxstation::SeriesPlan plan;
        plan.count = c.spectra;
        lxstation::Capture capture = station.Header(true);
        const lxstation::SeriesResult result = lxstation::RunSeries(station, plan, capture);
        onEvent = nullptr;
        EXPECT_FALSE(result.failed) << result.why.reason;
        EXPECT_EQ(garbage, 0);
        EXPECT_EQ(result.taken, static_cast<int>(delivered.size()));
        EXPECT_EQ(result.givenUp, static_cast<int>(givenUp.size()));
        std::vector<int> all = delivered;
        all.insert(all.end(), givenUp.begin(), givenUp.end());
        std::sort(all.begin(), all.end());
        std::vector<int> expected(static_cast<std::size_t>(c.spectra));
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(all, expected) << "each index once, delivered or in a gap";
        std::printf("%s at %.0f %%: %d spectra, %zu delivered, %zu given up, %zu retried\n",
                    lxstation::ModelName(c.model), c.rate * 100, c.spectra, delivered.size(), givenUp.size(),
                    Of(EventKind::Retry).size());
        heard.clear();
    }
}

}  // namespace
