// Several sensors in one process: each handle of either library with its own
// emulated device, driven from its own thread. Every handle must get exactly
// what the same device gives a lone handle, and its diagnostics only. Each
// device's line is paced on a virtual clock of its own, so that exposures
// and replies cost no real time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulator/in_process_line.h"
#include "lx9lib.h"
#include "tamsel_lx5lib.h"
#include "virtual_clock.h"

namespace {

using lxsim::InProcessLine;

// A handle's diagnostic text, kept.
void KeepText(void* user, const char* text, size_t length) { static_cast<std::string*>(user)->append(text, length); }

// What one sensor's session yields.
struct Session {
    SensorInfo info{};
    int32_t initResult = -1;
    // Stays -1 for LX9 sessions, which never set it, so comparing a lone and a parallel LX9 run
    // still matches.
    int32_t exposureFound = -1;
    std::vector<std::vector<uint16_t>> spectra;
    // Filled by KeepText through the sink, one session's text only.
    std::string diagnostics;
};

Session RunLx5(int index, int spectra) {
    lxsim::EmulatorConfig emulator;
    lxsim::Lx5Config& config = emulator.lx5;
    // Serial and seed come from the index alone, so two runs with the same index emulate the same
    // device, which is what lets a lone run serve as the expected result.
    config.serial = "S" + std::to_string(index);
    config.seed = static_cast<std::uint64_t>(100 + index);
    lxtest::VirtualClock clock;
    InProcessLine line(emulator, clock);
    // The line is the user pointer given to the static Write and Read, so it and the clock must
    // outlive the handle: the handle is destroyed before they leave scope.
    LX5Sensor* sensor = LX5CreateSensor(&InProcessLine::Write, &InProcessLine::Read, &line);
    Session s;
    // The sink is set before Init so the diagnostics of Init are kept too.
    LX5SetDiagnosticSink(sensor, &KeepText, &s.diagnostics);
    s.initResult = LX5SensorInitEx(sensor);
    s.info = LX5Get_SensorInfoEx(sensor);
    double held[4] = {};
    EXPECT_EQ(LX5GetCoefficientsEx(sensor, held), 1);
    // Bitwise comparison: the coefficients must be exactly the ones this device's emulator config
    // holds.
    EXPECT_EQ(std::memcmp(held, config.coefficients.data(), sizeof held), 0) << "this handle's device's own";
    const double a[4] = {0.0, 0.001, 1.0, 350.0};
    EXPECT_EQ(LX5SetWeaveLenthCoeffEx(sensor, a, 4), 1);
    EXPECT_EQ(LX5SetShutterOpenEx(sensor, 1), 1);
    // Shutter value 1 is accepted and 2 refused with 0.
    EXPECT_EQ(LX5SetShutterOpenEx(sensor, 2), 0);
    s.exposureFound = LX5OptSnenserEx(sensor, 80);
    for (int i = 0; i < spectra; ++i) {
        std::vector<uint16_t> samples(2048);
        // The buffer is sized for 2048 samples and cut to the count returned; for LX5 that count
        // is 512.
        samples.resize(static_cast<std::size_t>(LX5GetDataEx(sensor, samples.data(), 5)));
        s.spectra.push_back(samples);
    }
    LX5DestroySensor(sensor);
    return s;
}

Session RunLx9(int index, int spectra) {
    lxsim::EmulatorConfig emulator;
    emulator.protocol = lxsim::Protocol::Lx9;
    lxsim::Lx9Config& config = emulator.lx9;
    config.serial = "S00" + std::to_string(index);
    config.seed = static_cast<std::uint64_t>(200 + index);
    lxtest::VirtualClock clock;
    InProcessLine line(emulator, clock);
    LX9Sensor* sensor = LX9CreateSensor(&InProcessLine::Write, &InProcessLine::Read, &line);
    Session s;
    LX9SetDiagnosticSink(sensor, &KeepText, &s.diagnostics);
    s.initResult = LX9SensorInitEx(sensor);
    // The LX9 info export has no LX9 prefix, unlike the other calls.
    s.info = Get_SensorInfoEx(sensor);
    for (int i = 0; i < spectra; ++i) {
        std::vector<uint16_t> samples(2048);
        samples.resize(static_cast<std::size_t>(LX9GetDataEx(sensor, samples.data(), 1)));
        s.spectra.push_back(samples);
    }
    LX9DestroySensor(sensor);
    return s;
}

// Only initResult is checked against a fixed value; everything else must equal the lone run,
// including the whole SensorInfo byte for byte.
void ExpectSame(const Session& alone, const Session& together, int index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(together.initResult, 1);
    EXPECT_EQ(std::memcmp(&alone.info, &together.info, sizeof(SensorInfo)), 0);
    EXPECT_EQ(together.exposureFound, alone.exposureFound);
    EXPECT_EQ(together.spectra, alone.spectra);
    EXPECT_EQ(together.diagnostics, alone.diagnostics);
}

TEST(SensorHandles, Lx5SensorsInParallelMatchLoneRuns) {
    constexpr int kSensors = 4;
    constexpr int kSpectra = 20;
    std::vector<Session> alone;
    for (int i = 0; i < kSensors; ++i) alone.push_back(RunLx5(i, kSpectra));
    // Before comparing, the lone runs are checked to be real sessions whose devices differ, so
    // matching them is not trivial.
    ASSERT_EQ(alone[0].initResult, 1);
    ASSERT_EQ(alone[0].spectra[0].size(), 512u);
    EXPECT_STREQ(alone[2].info.serialnumber, "S2");
    EXPECT_NE(alone[0].spectra, alone[1].spectra) << "devices should differ by seed";
    EXPECT_NE(alone[1].diagnostics.find("LX5-S1\n"), std::string::npos);

    std::vector<Session> together(kSensors);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSensors; ++i)
        threads.emplace_back([&, i] { together[static_cast<std::size_t>(i)] = RunLx5(i, kSpectra); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kSensors; ++i)
        ExpectSame(alone[static_cast<std::size_t>(i)], together[static_cast<std::size_t>(i)], i);
}

TEST(SensorHandles, Lx9SensorsInParallelMatchLoneRuns) {
    constexpr int kSensors = 3;
    constexpr int kSpectra = 5;
    std::vector<Session> alone;
    for (int i = 0; i < kSensors; ++i) alone.push_back(RunLx9(i, kSpectra));
    ASSERT_EQ(alone[0].initResult, 1);
    ASSERT_EQ(alone[0].spectra[0].size(), 2048u);
    EXPECT_STREQ(alone[1].info.serialnumber, "S001");

    std::vector<Session> together(kSensors);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSensors; ++i)
        threads.emplace_back([&, i] { together[static_cast<std::size_t>(i)] = RunLx9(i, kSpectra); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kSensors; ++i)
        ExpectSame(alone[static_cast<std::size_t>(i)], together[static_cast<std::size_t>(i)], i);
}

// Two handles of both libraries run at once while the module-wide info is read before and after.
TEST(SensorHandles, BothLibrariesAndTheDefaultContextSideBySide) {
    // A handle's work does not disturb the module-wide exports' state.
    SensorInfo before = LX5Get_SensorInfo();
    SensorInfo zero;
    std::memset(&zero, 0, sizeof zero);
    std::thread a([] { RunLx5(7, 3); });
    std::thread b([] { RunLx9(7, 2); });
    a.join();
    b.join();
    SensorInfo after = LX5Get_SensorInfo();
    // The module-wide info stays all zero before and after: the handles' sessions never fill it.
    EXPECT_EQ(std::memcmp(&before, &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&after, &zero, sizeof zero), 0);
    // The module-wide data export with a null buffer and count 0 returns 0.
    EXPECT_EQ(LX5GetData(nullptr, 0), 0);
}

// Every handle export given a null handle returns 0 or an all-zero SensorInfo, and the void ones
// simply return.
TEST(SensorHandles, NullHandlesDoNothing) {
    SensorInfo zero;
    std::memset(&zero, 0, sizeof zero);
    uint16_t buffer[4] = {9, 9, 9, 9};
    const double a[4] = {0, 0, 0, 0};
    EXPECT_EQ(LX5SensorInitEx(nullptr), 0);
    SensorInfo info = LX5Get_SensorInfoEx(nullptr);
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof zero), 0);
    EXPECT_EQ(LX5GetDataEx(nullptr, buffer, 10), 0);
    EXPECT_EQ(LX5OptSnenserEx(nullptr, 80), 0);
    EXPECT_EQ(LX5SetWeaveLenthCoeffEx(nullptr, a, 4), 0);
    EXPECT_EQ(LX5SetShutterOpenEx(nullptr, 0), 0);
    EXPECT_EQ(LX5CancelEx(nullptr), 0);
    LX5SetDiagnosticSink(nullptr, nullptr, nullptr);
    LX5DestroySensor(nullptr);
    EXPECT_EQ(LX9SensorInitEx(nullptr), 0);
    info = Get_SensorInfoEx(nullptr);
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof zero), 0);
    EXPECT_EQ(LX9GetDataEx(nullptr, buffer, 10), 0);
    EXPECT_EQ(LX9OptSnenserEx(nullptr, 80), 0);
    EXPECT_EQ(LX9CancelEx(nullptr), 0);
    LX9SetDiagnosticSink(nullptr, nullptr, nullptr);
    LX9DestroySensor(nullptr);
    // The buffer still holds 9, so no call with a null handle wrote into it.
    EXPECT_EQ(buffer[0], 9);
}

}  // namespace
