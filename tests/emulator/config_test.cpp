// The emulator's option words as any program takes them: what they set, and
// that a program's own options are not taken for the emulator's. (lxsim's
// table of refusals, tests/lxsim/options_test.cpp, covers every message.)
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "emulator/config.h"
#include "emulator/lx5_device.h"

namespace {

using lxsim::EmulatorOptionReader;
using lxsim::FaultKind;
using lxsim::ParsedEmulatorOptions;
using lxsim::ParseEmulatorOptions;
using lxsim::Protocol;

// "--seed 7 --stamp" as the words a command line gives.
std::vector<std::string> Words(const std::string& line) {
    // Splits on any whitespace, so repeated spaces give no empty words.
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(EmulatorOptions, WordsMakeTheConfiguration) {
    // With no words the configuration is LX5 at 921600 baud, no faults and no vanishing;
    // returnAfterMs stays below zero.
    const ParsedEmulatorOptions none = ParseEmulatorOptions({});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(none.config.protocol, Protocol::Lx5);
    EXPECT_EQ(none.config.baud, 921600);
    EXPECT_FALSE(none.config.faults.Any());
    EXPECT_EQ(none.config.vanishAfterSpectra, 0u);
    EXPECT_LT(none.config.returnAfterMs, 0);

    // One --seed feeds both the LX9 device and the fault draws, as the two expectations of 7 show.
    const ParsedEmulatorOptions p = ParseEmulatorOptions(
        Words("--model lx9 --seed 7 --source lamp --sample absorber:550:20:0.5 --fault-all 0.01 "
              "--fault-exception 0.05 --baud 115200 --vanish-after 3 --return-after 250 --serial S9"));
    ASSERT_TRUE(p.ok) << p.error;
    const lxsim::EmulatorConfig& c = p.config;
    EXPECT_EQ(c.protocol, Protocol::Lx9);
    EXPECT_EQ(c.lx9.seed, 7u);
    EXPECT_EQ(c.faults.seed, 7u);
    EXPECT_TRUE(c.lx9.scene.lamp);
    ASSERT_EQ(c.lx9.scene.samples.size(), 1u);
    EXPECT_EQ(c.lx9.scene.samples[0].centreNm, 550.0);
    EXPECT_EQ(c.lx9.serial, "S9");
    // Here --fault-exception follows --fault-all and keeps its own 0.05, while Noise takes the
    // 0.01 of --fault-all.
    EXPECT_EQ(c.faults[FaultKind::Exception], 0.05) << "given on its own: --fault-all leaves it";
    EXPECT_EQ(c.faults[FaultKind::Noise], 0.01);
    // --fault-all does not switch on Busy for the LX9, so it stays 0.
    EXPECT_EQ(c.faults[FaultKind::Busy], 0.0) << "an LX5 fault stays off on the LX9";
    EXPECT_EQ(c.baud, 115200);
    EXPECT_EQ(c.vanishAfterSpectra, 3u);
    EXPECT_EQ(c.returnAfterMs, 250);
}

TEST(EmulatorOptions, RefusedWithTheReason) {
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    // Each error must match word for word; a value out of range, a missing companion option and a
    // fault of the other model are all refused before any configuration is used.
    const Case cases[] = {
        // The pseudo-terminal's and lxsim's own options are not the emulator's.
        {{"--link", "/tmp/x"}, "unknown option --link"},
        {{"--exit-after", "3"}, "unknown option --exit-after"},
        {{"--fault-busy", "2"}, "--fault-busy needs a probability from 0 to 1"},
        {{"--return-after", "100"}, "--return-after needs --vanish-after"},
        {{"--model", "lx9", "--fault-busy", "0.1"}, "--fault-busy does not apply to lx9"},
        {{"--model", "lx7"}, "model lx7 is not emulated (lx5 or lx9)"},
    };
    for (const Case& c : cases) {
        const ParsedEmulatorOptions p = ParseEmulatorOptions(c.words);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

// A line lamp from the built-in lists, and a stored calibration that is off
// by the offset everywhere and stretched about the middle pixel, for each
// model; the true axis stays where the light falls.
TEST(EmulatorOptions, ALineLampAndAWrongStoredCalibration) {
    for (const char* model : {"lx5", "lx9"}) {
        SCOPED_TRACE(model);
        const ParsedEmulatorOptions p =
            ParseEmulatorOptions({"--model", model, "--source", "hg,ar", "--wrong-calibration", "3:1.003"});
        ASSERT_TRUE(p.ok) << p.error;
        const lxsim::Scene& scene = p.config.protocol == Protocol::Lx5 ? p.config.lx5.scene : p.config.lx9.scene;
        EXPECT_EQ(scene.lineLamp, "hg,ar");
        EXPECT_FALSE(scene.lamp);
        ASSERT_FALSE(scene.lampLines.empty());
        const auto device = lxsim::MakeDevice(p.config);
        std::array<double, 4> truth{}, stored{};
        int pixels = 0;
        if (p.config.protocol == Protocol::Lx5) {
            truth = p.config.lx5.coefficients;
            stored = static_cast<const lxsim::Lx5Device&>(*device).coefficients();
            pixels = p.config.lx5.pixels;
        } else {
            for (std::size_t i = 0; i < 4; ++i) truth[i] = p.config.lx9.coefficients[i];
            // The LX9 stored coefficients are not taken from the device here: they are rebuilt
            // with Miscalibrated over 2048 pixels from the truth and storedError.
            stored = lxsim::Miscalibrated(truth, 2048, p.config.lx9.storedError);
            pixels = 2048;
        }
        // The cubic in Horner form, a0·i³ + a1·i² + a2·i + a3, evaluated at a pixel index.
        const auto at = [](const std::array<double, 4>& a, double i) {
            return ((a[0] * i + a[1]) * i + a[2]) * i + a[3];
        };
        // The middle pixel uses integer division: 2048 pixels give pixel 1024, where the stored
        // axis must differ from the truth by exactly 3.0.
        const double middle = at(truth, (pixels + 1) / 2);
        // For "3:1.003" the stored axis is off by 3 everywhere plus 0.003 times the distance from
        // the middle wavelength, checked at the first, middle and last pixel.
        for (const int pixel : {1, (pixels + 1) / 2, pixels})
            EXPECT_NEAR(at(stored, pixel) - at(truth, pixel), 3.0 + 0.003 * (at(truth, pixel) - middle), 1e-6) << pixel;
    }
}

TEST(EmulatorOptions, ReaderLeavesOtherWordsToTheCaller) {
    const std::vector<std::string> words = {"--seed", "3", "--link", "/tmp/x", "--pixels", "x"};
    EmulatorOptionReader reader;
    std::size_t i = 0;
    // Taken leaves i at the value it consumed (0 to 1), so the caller still steps past it.
    EXPECT_EQ(reader.Read(words, i), EmulatorOptionReader::Step::Taken);
    EXPECT_EQ(i, 1u) << "at the value it used";
    i = 2;
    // NotMine leaves i untouched, so the caller can take --link and its value itself.
    EXPECT_EQ(reader.Read(words, i), EmulatorOptionReader::Step::NotMine);
    EXPECT_EQ(i, 2u);
    i = 4;
    // A refusal keeps its message in error().
    EXPECT_EQ(reader.Read(words, i), EmulatorOptionReader::Step::Refused);
    EXPECT_EQ(reader.error(), "--pixels needs 1 to 32767");
    lxsim::EmulatorConfig config;
    // Finish still succeeds after the refusal and applies what was taken before it, so the LX5
    // seed is 3.
    ASSERT_TRUE(reader.Finish(config)) << reader.error();
    EXPECT_EQ(config.lx5.seed, 3u);
}

}  // namespace
