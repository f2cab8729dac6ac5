// lxview's command line around its emulator: --sim with the emulator's own
// options, and the lines refused with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lxview/options.h"

namespace {

// Checks that lxview's argument parser builds the emulator's settings from --sim, --model, --baud
// and one quoted --sim-options string. It also checks that a refused line comes back with ok false
// and an exact message, and that a help flag anywhere wins. Each case calls ParseArguments on a
// vector of strings and reads only its ok, error and options fields, so no emulator is started.
TEST(Options, SimTakesTheModelRateAndTheEmulatorsOptions) {
    const auto parsed = lxview::ParseArguments(
        {"--sim", "--model", "lx9", "--baud", "115200", "--sim-options", "--seed 3 --fault-all 0.01"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const lxsim::EmulatorConfig& e = parsed.options.emulator;
    EXPECT_EQ(e.protocol, lxsim::Protocol::Lx9);
    EXPECT_EQ(e.baud, 115200);
    EXPECT_EQ(e.faults.seed, 3u);
    // --fault-all gives 0.01 to the Exception kind, while Busy, a kind the LX9 does not have,
    // stays at zero.
    EXPECT_EQ(e.faults[lxsim::FaultKind::Exception], 0.01);
    EXPECT_EQ(e.faults[lxsim::FaultKind::Busy], 0.0) << "an LX5 fault on the LX9";

    // With --sim alone, the parser falls back to the LX5 protocol at 921600 baud with no fault
    // rate set.
    const auto plain = lxview::ParseArguments({"--sim"});
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.options.emulator.protocol, lxsim::Protocol::Lx5);
    EXPECT_EQ(plain.options.emulator.baud, 921600);
    EXPECT_FALSE(plain.options.emulator.faults.Any());
}

TEST(Options, RefusedSimLinesSayWhy) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"ttyUSB0", "--sim-options", "--seed 2"}, "--sim-options applies only with --sim"},
        {{"--sim", "--sim-options"},
         "--sim-options needs the emulator's options in one argument (\"--fault-all 0.01\")"},
        {{"--sim", "--sim-options", "--model lx9"},
         "--sim-options: --model is an option of its own, not one of the emulator's"},
        {{"--sim", "--sim-options", "--link /tmp/x"}, "--sim-options: unknown option --link"},
        {{"--sim", "--model", "lx9", "--sim-options", "--fault-busy 0.1"},
         "--sim-options: --fault-busy does not apply to lx9"},
        {{"--sim", "--baud", "10"}, "--sim-options: --baud needs a rate from 50"},
        {{"--sim", "--lxsim", "/usr/bin/lxsim"}, "unknown option --lxsim"},
        {{"--sim", "ttyUSB0"}, "give ports, --sim or --probe, only one of them"},
    };
    // Each case is tagged with its last argument, so a failing line can be told apart from the
    // others in the output.
    for (const auto& c : cases) {
        const auto parsed = lxview::ParseArguments(c.args);
        EXPECT_FALSE(parsed.ok) << c.args.back();
        EXPECT_EQ(parsed.error, c.error) << c.args.back();
    }
}

// As in lxcapture: --help or -h anywhere asks for the usage, whatever else
// is given, even what would be refused.
TEST(Options, HelpWinsOverEverythingElse) {
    // The second and third lines would be refused without the flag, as the unknown-option and
    // ports-with---sim cases above show.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"--bogus", "-h"}, {"--sim", "ttyUSB0", "--help"}}) {
        const auto parsed = lxview::ParseArguments(args);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        EXPECT_TRUE(parsed.options.help);
    }
    // Without a help flag the help field stays false, even though this line fails to parse.
    EXPECT_FALSE(lxview::ParseArguments({"--bogus"}).options.help);
}

}  // namespace
