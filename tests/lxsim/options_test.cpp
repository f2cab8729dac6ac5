// lxsim's command line: what each option sets, the checks that need every
// argument read, and the messages of what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lxsim/options.h"

namespace {

using lxsim::FaultKind;
using lxsim::ParseArguments;
using lxsim::ParsedOptions;
using lxsim::Protocol;

// With no arguments the parse must succeed and give the defaults the other tests rely on: the LX5
// protocol with 512 pixels, 921600 baud, request logging on, no spectrum-count limits, no faults,
// an empty link and neither help nor version.
TEST(LxsimOptions, DefaultsWithoutArguments) {
    const ParsedOptions p = ParseArguments({});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.emulator.protocol, Protocol::Lx5);
    EXPECT_EQ(p.options.emulator.lx5.pixels, 512);
    EXPECT_EQ(p.options.serve.baud, 921600);
    EXPECT_TRUE(p.options.serve.logRequests);
    // A count of 0 can only come from the default, because the refusal cases below reject 0 for
    // both --exit-after and --vanish-after; it stands for no limit.
    EXPECT_EQ(p.options.serve.exitAfterSpectra, 0u);
    EXPECT_EQ(p.options.serve.vanishAfterSpectra, 0u);
    // A negative value is the stay-gone setting; the replug case below shows that 0 is accepted as
    // a separate value meaning back at once.
    EXPECT_LT(p.options.serve.returnAfterMs, 0) << "a port that vanished stays gone unless asked";
    EXPECT_FALSE(p.options.emulator.faults.Any());
    EXPECT_EQ(p.options.link, "");
    EXPECT_FALSE(p.options.help);
}

// One long list puts every option in the lx5 settings at once. Flags such as --stamp, --quiet and
// --dark take no value, so the word after them is read as the next option; the pairing of the list
// depends on that.
TEST(LxsimOptions, ValuesReachTheirDevice) {
    const ParsedOptions lx5 =
        ParseArguments({"--link", "/tmp/x",   "--baud",   "115200", "--pixels", "64",       "--name",
                        "AB",     "--serial", "9",        "--seed", "7",        "--stamp",  "--exit-after",
                        "3",      "--quiet",  "--source", "lamp",   "--dark",   "--sample", "absorber:500:20:1"});
    ASSERT_TRUE(lx5.ok) << lx5.error;
    const lxsim::Options& o = lx5.options;
    EXPECT_EQ(o.link, "/tmp/x");
    EXPECT_EQ(o.serve.baud, 115200);
    EXPECT_EQ(o.serve.exitAfterSpectra, 3u);
    // --quiet only turns request logging off, the reverse of the default checked above.
    EXPECT_FALSE(o.serve.logRequests);
    EXPECT_EQ(o.emulator.lx5.pixels, 64);
    EXPECT_EQ(o.emulator.lx5.name, "AB");
    EXPECT_EQ(o.emulator.lx5.serial, "9");
    EXPECT_EQ(o.emulator.lx5.seed, 7u);
    // A single --seed feeds both the spectrum and the fault draws, so one number repeats a whole
    // run, faults included.
    EXPECT_EQ(o.emulator.faults.seed, 7u) << "the faults draw from the same seed";
    EXPECT_TRUE(o.emulator.lx5.stamp);
    EXPECT_TRUE(o.emulator.lx5.scene.lamp);
    EXPECT_TRUE(o.emulator.lx5.scene.dark);
    EXPECT_EQ(o.emulator.lx5.scene.samples.size(), 1u);

    // --link comes after --return-after here, so the check that --return-after has a link can only
    // run once every argument has been read.
    const ParsedOptions replug = ParseArguments({"--vanish-after", "120", "--return-after", "0", "--link", "/tmp/x"});
    ASSERT_TRUE(replug.ok) << replug.error;
    EXPECT_EQ(replug.options.serve.vanishAfterSpectra, 120u);
    EXPECT_EQ(replug.options.serve.returnAfterMs, 0) << "0 ms: back at once, still as a new terminal";
    // Without --return-after the port never comes back, so no link is needed to find a new one.
    const ParsedOptions gone = ParseArguments({"--vanish-after", "1"});
    ASSERT_TRUE(gone.ok) << gone.error << ": vanishing for good needs no link";
    EXPECT_LT(gone.options.serve.returnAfterMs, 0);

    // With --model lx9 the shared options --name, --seed, --stamp and --source fill the lx9
    // settings instead of the lx5 ones.
    const ParsedOptions lx9 =
        ParseArguments({"--model", "lx9", "--name", "Q9", "--seed", "5", "--stamp", "--source", "lamp"});
    ASSERT_TRUE(lx9.ok) << lx9.error;
    EXPECT_EQ(lx9.options.emulator.protocol, Protocol::Lx9);
    EXPECT_EQ(lx9.options.emulator.lx9.name, "Q9");
    // No --serial was given, so this is the value the lx9 settings start with.
    EXPECT_EQ(lx9.options.emulator.lx9.serial, "0042");
    EXPECT_EQ(lx9.options.emulator.lx9.seed, 5u);
    EXPECT_TRUE(lx9.options.emulator.lx9.stamp);
    EXPECT_TRUE(lx9.options.emulator.lx9.scene.lamp);
}

// --fault-busy is given before --fault-all and still keeps its 0.5, while Noise and Drop take 0.1.
// --fault-all therefore fills only probabilities that no option set, whatever their order, and
// only for fault kinds of the chosen model.
TEST(LxsimOptions, FaultAllFillsOnlyWhatWasNotGivenAndFitsTheModel) {
    const ParsedOptions lx5 = ParseArguments({"--fault-busy", "0.5", "--fault-all", "0.1", "--fault-dead-after", "9",
                                              "--fault-late-ms", "40", "--fault-silence-length", "2"});
    ASSERT_TRUE(lx5.ok) << lx5.error;
    const lxsim::FaultConfig& f = lx5.options.emulator.faults;
    EXPECT_EQ(f[FaultKind::Busy], 0.5);
    EXPECT_EQ(f[FaultKind::Noise], 0.1);
    EXPECT_EQ(f[FaultKind::Drop], 0.1);
    EXPECT_EQ(f[FaultKind::Exception], 0.0) << "an LX9 fault stays off on the LX5";
    EXPECT_EQ(f[FaultKind::OtherSlave], 0.0);
    // The counts and durations are separate from the probabilities, and --fault-all leaves them as
    // given.
    EXPECT_EQ(f.deadAfter, 9u);
    EXPECT_EQ(f.lateMs, 40u);
    EXPECT_EQ(f.silenceLength, 2u);

    const ParsedOptions lx9 = ParseArguments({"--model", "lx9", "--fault-all", "0.2"});
    ASSERT_TRUE(lx9.ok) << lx9.error;
    EXPECT_EQ(lx9.options.emulator.faults[FaultKind::Exception], 0.2);
    // Busy is an LX5 kind here, so on the lx9 --fault-all leaves it at 0, just as it leaves
    // Exception at 0 on the lx5.
    EXPECT_EQ(lx9.options.emulator.faults[FaultKind::Busy], 0.0);
}

// --help and --version end the parse with success, so the unknown option after them is never
// looked at.
TEST(LxsimOptions, HelpAndVersionStopAtOnce) {
    for (const std::string option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const ParsedOptions p = ParseArguments({option, "--bogus"});
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.options.help, option == "--help");
        EXPECT_EQ(p.options.version, option == "--version");
        // Arguments are read from left to right, so --bogus is refused before the stopping option
        // is reached.
        EXPECT_FALSE(ParseArguments({"--bogus", option}).ok) << "what comes before " << option << " is still read";
    }
    // rfind from position 0 can only match at index 0, so a result of 0 means the usage text
    // begins with this line.
    EXPECT_EQ(std::string(lxsim::UsageText()).rfind("usage: lxsim [options]\n", 0), 0u);
}

// Each case pairs an argument list with the whole error text. The texts are compared exactly, so
// any change of wording must be made here as well.
TEST(LxsimOptions, RefusedWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // A missing value and an empty value give the same message, and "9600x" is refused rather than
    // read as 9600. --return-after is checked for its range before its partner options, and then
    // for --vanish-after and --link. A 90-byte name with a 9-byte serial is refused, while the
    // check after the loop accepts an 89-byte name with the same serial.
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--link"}, "--link needs a path"},
        {{"--link", ""}, "--link needs a path"},
        {{"--baud", "49"}, "--baud needs a rate from 50"},
        {{"--baud", "9600x"}, "--baud needs a rate from 50"},
        {{"--pixels", "0"}, "--pixels needs 1 to 32767"},
        {{"--pixels", "32768"}, "--pixels needs 1 to 32767"},
        {{"--exit-after", "0"}, "--exit-after needs a count from 1"},
        {{"--seed", "-1"}, "--seed needs a number"},
        {{"--vanish-after", "0"}, "--vanish-after needs a count from 1"},
        {{"--vanish-after"}, "--vanish-after needs a count from 1"},
        {{"--return-after", "-1", "--vanish-after", "1"}, "--return-after needs 0 to 3600000 ms"},
        {{"--return-after", "3600001"}, "--return-after needs 0 to 3600000 ms"},
        {{"--link", "/tmp/x", "--return-after", "100"}, "--return-after needs --vanish-after"},
        {{"--vanish-after", "5", "--return-after", "100"},
         "--return-after needs --link (the new port is found through it)"},
        {{"--model"}, "--model needs a name"},
        {{"--model", "lx7"}, "model lx7 is not emulated (lx5 or lx9)"},
        {{"--source", "sun"},
         "--source needs lines, lamp or a line lamp: hg, ar, ne, or several joined with commas (hg,ar)"},
        {{"--source", "hg,xe"},
         "--source needs lines, lamp or a line lamp: hg, ar, ne, or several joined with commas (hg,ar)"},
        {{"--wrong-calibration", "3"},
         "--wrong-calibration needs OFFSET:STRETCH (OFFSET -50 to 50 nm, STRETCH 0.9 to 1.1)"},
        {{"--wrong-calibration", "3:1.5"},
         "--wrong-calibration needs OFFSET:STRETCH (OFFSET -50 to 50 nm, STRETCH 0.9 to 1.1)"},
        {{"--sample", "absorber:500:0:1"}, "--sample needs absorber:NM:WIDTH:DEPTH (WIDTH above 0, DEPTH 0 to 6)"},
        {{"--fault-noise", "1.5"}, "--fault-noise needs a probability from 0 to 1"},
        {{"--fault-all"}, "--fault-all needs a probability from 0 to 1"},
        {{"--fault-late-ms", "3600001"}, "--fault-late-ms needs 0 to 3600000"},
        {{"--fault-silence-length", "0"}, "--fault-silence-length needs 1 to 1000000"},
        {{"--fault-dead-after", "0"}, "--fault-dead-after needs a count from 1"},
        {{"--fault-report", ""}, "--fault-report needs a path"},
        {{"--fault-exception", "0.1"}, "--fault-exception does not apply to lx5"},
        {{"--model", "lx9", "--fault-busy", "0.1"}, "--fault-busy does not apply to lx9"},
        {{"--model", "lx9", "--pixels", "10"}, "--pixels does not apply to lx9 (it has 2048 pixels)"},
        {{"--pixels", "5", "--stamp"}, "--stamp needs at least 6 pixels"},
        {{"--name", std::string(90, 'N'), "--serial", std::string(9, 'S')},
         "name and serial number together exceed 99 bytes"},
    };
    // Each list is parsed on its own. The expected text is streamed with the ok check, so a case
    // that wrongly succeeds names itself in the failure.
    for (const Case& c : cases) {
        const ParsedOptions p = ParseArguments(c.args);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
    // The identity's limit exactly: 99 bytes fit.
    EXPECT_TRUE(ParseArguments({"--name", std::string(89, 'N'), "--serial", std::string(9, 'S')}).ok);
}

}  // namespace
