// Command lines lxcapture takes and the ones it refuses, with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lxcapture/options.h"

namespace {

using lxcapture::Options;
using lxcapture::ParseArguments;
using lxstation::Model;

// Accepted pairs a command line with the Options that ParseArguments should produce from it.
struct Accepted {
    std::vector<std::string> args;
    Options expected;
};

// Make applies edit to a default-constructed Options. Each case therefore inherits every default
// and states only the fields its command line changes.
Options Make(const std::function<void(Options&)>& edit) {
    Options o;
    edit(o);
    return o;
}

TEST(Options, AcceptedCommandLines) {
    const Accepted cases[] = {
        // Defaults: LX5, exposure 100, one spectrum, CSV on standard output.
        {{"/dev/ttyUSB0"}, Make([](Options& o) {
             o.port = "/dev/ttyUSB0";
             // The parser sets csvPath to "-" only when no other output is asked for. Cases that
             // name an SVG, a dark to save, a JSONL series, --list or --probe leave it empty.
             o.csvPath = "-";
         })},
        {{"--sim"}, Make([](Options& o) {
             o.sim = true;
             o.csvPath = "-";
         })},
        {{"ttyUSB1", "--model", "lx9", "--baud", "115200", "--exposure", "65535", "--count", "10", "--average", "7",
          "--svg", "out.svg", "--quiet"},
         Make([](Options& o) {
             o.port = "ttyUSB1";
             o.model = Model::Lx9;
             // modelGiven records that --model appeared at all, apart from the model's value. A
             // case could otherwise not be told from one relying on the LX5 default.
             o.modelGiven = true;
             o.baud = 115200;
             o.exposure = 65535;
             o.count = 10;
             o.average = 7;
             o.svgPath = "out.svg";
             o.quiet = true;
         })},
        // --name=value, an SVG on standard output beside a CSV file.
        // The emulator's own options in one argument, its model from --model.
        {{"--sim", "--model=LX9", "--auto=80", "--csv=a.csv", "--svg", "-", "--sim-options",
          "--fault-all 0.01  --seed 2", "--verbose"},
         Make([](Options& o) {
             o.sim = true;
             // "LX9" in capitals parses to the same model as "lx9" in the case above.
             o.model = Model::Lx9;
             o.modelGiven = true;
             o.autoPercent = 80;
             o.csvPath = "a.csv";
             o.svgPath = "-";
             // simOptions is kept exactly as given, double space included, while its contents are
             // also parsed into emulator.
             o.simOptions = "--fault-all 0.01  --seed 2";
             // The emulator's protocol follows --model; it is not taken from inside --sim-options.
             o.emulator.protocol = lxsim::Protocol::Lx9;
             // Only the seed is stated for the emulator's faults. The Noise fault from --fault-all
             // is checked by the loop, which keys on the text of simOptions.
             o.emulator.faults.seed = 2;
             o.verbose = true;
         })},
        // An emulator that goes away and comes back, waited for.
        {{"--sim", "--reconnect", "--baud", "115200", "--sim-options=--vanish-after 5 --return-after 500"},
         Make([](Options& o) {
             o.sim = true;
             o.reconnect = true;
             o.baud = 115200;
             o.simOptions = "--vanish-after 5 --return-after 500";
             // One --baud reaches both the port setting and the emulator.
             o.emulator.baud = 115200;
             o.emulator.vanishAfterSpectra = 5;
             // --vanish-after and --return-after from --sim-options land in these two emulator
             // fields.
             o.emulator.returnAfterMs = 500;
             o.csvPath = "-";
         })},
        // A measurement: dark and reference files, a mode, smoothing.
        {{"ttyUSB0", "--dark", "d.csv", "--reference=r.csv", "--mode", "absorbance", "--boxcar", "3"},
         Make([](Options& o) {
             o.port = "ttyUSB0";
             o.darkPath = "d.csv";
             o.referencePath = "r.csv";
             o.mode = lxstation::Mode::Absorbance;
             o.boxcar = 3;
             o.csvPath = "-";
         })},
        // Saving a dark behind the shutter writes only the dark.
        {{"ttyUSB0", "--save-dark", "d.csv", "--shutter", "--average", "10"}, Make([](Options& o) {
             o.port = "ttyUSB0";
             o.saveDarkPath = "d.csv";
             o.shutter = true;
             // csvPath stays empty: saving a dark writes only the dark file.
             o.average = 10;
         })},
        // A time series for a minute, written as it comes.
        {{"ttyUSB0", "--duration", "60", "--interval=0.5", "--jsonl", "s.jsonl", "--series-csv", "s.csv"},
         Make([](Options& o) {
             o.port = "ttyUSB0";
             o.duration = 60;
             o.interval = 0.5;
             // With --duration and no --count, count becomes 100000, the largest value --count
             // accepts (100001 is refused).
             o.count = 100000;
             o.jsonlPath = "s.jsonl";
             o.seriesCsvPath = "s.csv";
         })},
        // Finding sensors: no port needed.
        {{"--list"}, Make([](Options& o) { o.list = true; })},
        {{"--probe", "/dev/ttyUSB3"}, Make([](Options& o) {
             o.probe = true;
             o.port = "/dev/ttyUSB3";
         })},
        {{"--serial-number", "00012345"}, Make([](Options& o) {
             // The serial number is kept as a string, so its leading zeros survive.
             o.serialNumber = "00012345";
             o.csvPath = "-";
         })},
        // Carrying on across a re-plug.
        {{"/dev/ttyUSB0", "--reconnect", "--reconnect-timeout", "2.5", "--discard-partial", "--count", "5"},
         Make([](Options& o) {
             o.port = "/dev/ttyUSB0";
             o.reconnect = true;
             o.reconnectTimeout = 2.5;
             o.discardPartial = true;
             o.count = 5;
             o.csvPath = "-";
         })},
        // Waiting for a sensor not there yet.
        {{"/dev/ttyUSB0", "--wait-for-sensor", "30"}, Make([](Options& o) {
             o.port = "/dev/ttyUSB0";
             o.waitForSensor = 30;
             o.csvPath = "-";
         })},
        // A long series that records a gap for a spectrum given up, or stops.
        {{"COM3", "--retries", "5", "--stop-on-failure", "--jsonl", "s.jsonl"}, Make([](Options& o) {
             o.port = "COM3";
             o.retries = 5;
             o.stopOnFailure = true;
             // With --jsonl as the output, no CSV goes to standard output.
             o.jsonlPath = "s.jsonl";
         })},
        {{"--count", "100000", "COM3", "--exposure=1"}, Make([](Options& o) {
             o.port = "COM3";
             o.count = 100000;
             o.exposure = 1;
             o.csvPath = "-";
         })},
    };
    for (const Accepted& c : cases) {
        const auto parsed = ParseArguments(c.args);
        // ASSERT stops the test at the first command line that is refused and prints its first
        // argument with the parser's error. The field checks below would mean nothing for a failed
        // parse.
        ASSERT_TRUE(parsed.ok) << c.args[0] << ": " << parsed.error;
        const Options& o = parsed.options;
        const Options& e = c.expected;
        // SCOPED_TRACE labels every following failure with the case's first argument, which is the
        // only marker of which case failed.
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(o.port, e.port);
        EXPECT_EQ(o.sim, e.sim);
        EXPECT_EQ(o.simOptions, e.simOptions);
        // Emulator fields are compared only for --sim cases. For the rest, whatever the parser
        // leaves in emulator is not checked.
        if (o.sim) {
            // The emulator as its options and ours describe it.
            EXPECT_EQ(o.emulator.protocol, o.model == Model::Lx9 ? lxsim::Protocol::Lx9 : lxsim::Protocol::Lx5);
            // The emulator's baud must match the port's baud in every --sim case, defaulted or
            // given.
            EXPECT_EQ(o.emulator.baud, o.baud);
            EXPECT_EQ(o.emulator.faults.seed, e.emulator.faults.seed);
            EXPECT_EQ(o.emulator.vanishAfterSpectra, e.emulator.vanishAfterSpectra);
            EXPECT_EQ(o.emulator.returnAfterMs, e.emulator.returnAfterMs);
            // The Noise fault must be exactly 0.01 when "--fault-all" appears in simOptions, and 0
            // otherwise. Only one case uses it, with 0.01.
            EXPECT_EQ(o.emulator.faults[lxsim::FaultKind::Noise],
                      e.simOptions.find("--fault-all") != std::string::npos ? 0.01 : 0.0);
        }
        EXPECT_EQ(o.model, e.model);
        EXPECT_EQ(o.modelGiven, e.modelGiven);
        EXPECT_EQ(o.retries, e.retries);
        EXPECT_EQ(o.stopOnFailure, e.stopOnFailure);
        EXPECT_EQ(o.baud, e.baud);
        EXPECT_EQ(o.exposure, e.exposure);
        EXPECT_EQ(o.autoPercent, e.autoPercent);
        EXPECT_EQ(o.count, e.count);
        EXPECT_EQ(o.average, e.average);
        EXPECT_EQ(o.boxcar, e.boxcar);
        EXPECT_EQ(o.mode, e.mode);
        EXPECT_EQ(o.darkPath, e.darkPath);
        EXPECT_EQ(o.referencePath, e.referencePath);
        EXPECT_EQ(o.saveDarkPath, e.saveDarkPath);
        EXPECT_EQ(o.saveReferencePath, e.saveReferencePath);
        EXPECT_EQ(o.shutter, e.shutter);
        EXPECT_EQ(o.lightBlocked, e.lightBlocked);
        EXPECT_EQ(o.interval, e.interval);
        EXPECT_EQ(o.duration, e.duration);
        EXPECT_EQ(o.jsonlPath, e.jsonlPath);
        EXPECT_EQ(o.seriesCsvPath, e.seriesCsvPath);
        EXPECT_EQ(o.list, e.list);
        EXPECT_EQ(o.probe, e.probe);
        EXPECT_EQ(o.serialNumber, e.serialNumber);
        EXPECT_EQ(o.csvPath, e.csvPath);
        EXPECT_EQ(o.svgPath, e.svgPath);
        EXPECT_EQ(o.quiet, e.quiet);
        EXPECT_EQ(o.verbose, e.verbose);
        EXPECT_EQ(o.reconnect, e.reconnect);
        EXPECT_EQ(o.reconnectTimeout, e.reconnectTimeout);
        EXPECT_EQ(o.discardPartial, e.discardPartial);
        // No accepted command line asks for help, so help must stay false.
        EXPECT_FALSE(o.help);
    }
}

// Each refused command line must fail, and its error must contain the given reason as a substring.
// Messages may therefore carry more text than the test pins down.
TEST(Options, RefusedCommandLinesSayWhy) {
    struct Refused {
        std::vector<std::string> args;
        // Only a fragment of the error message is matched, so wording around it may change freely.
        std::string reason;  // part of the message
    };
    // The cases separate format errors from range errors. "12ms", "+5" and a 20-digit number fail
    // as "--exposure needs", while "0", "-5" and "65536" parse and fail the range check, whose
    // message names the model. "--csv" followed by "--svg" shows that another option is not taken
    // as a file name.
    const Refused cases[] = {
        {{}, "no port given"},
        {{"/dev/ttyUSB0", "--sim"}, "not both"},
        {{"ttyUSB0", "ttyUSB1"}, "more than one port"},
        {{"--sim", "--model"}, "--model needs"},
        {{"--sim", "--model", "lx7"}, "unknown model 'lx7'"},
        {{"--sim", "--exposure"}, "--exposure needs"},
        {{"--sim", "--exposure", "0"}, "exposure 0 is outside the LX5's range of 1 to 65535"},
        {{"--sim", "--exposure", "65536"}, "exposure 65536 is outside the LX5's range of 1 to 65535"},
        {{"--sim", "--exposure", "70000", "--model", "lx9"}, "exposure 70000 is outside the LX9's range of 1 to 65535"},
        {{"--sim", "--exposure", "12ms"}, "--exposure needs"},
        {{"--sim", "--exposure", "-5"}, "exposure -5 is outside the LX5's range"},
        {{"--sim", "--exposure", "+5"}, "--exposure needs"},
        {{"--sim", "--exposure", "99999999999999999999"}, "--exposure needs"},
        {{"--sim", "--auto", "0"}, "--auto needs"},
        {{"--sim", "--auto", "101"}, "--auto needs"},
        {{"--sim", "--exposure", "10", "--auto", "80"}, "--exposure or --auto"},
        {{"--sim", "--count", "0"}, "--count needs"},
        {{"--sim", "--count", "100001"}, "--count needs"},
        {{"--sim", "--baud", "0"}, "--baud needs"},
        {{"--sim", "--csv", "-", "--svg", "-"}, "standard output"},
        {{"--sim", "--csv"}, "--csv needs a file name"},
        {{"--sim", "--csv="}, "--csv needs a file name"},
        {{"--sim", "--csv", "--svg", "x.svg"}, "--csv needs a file name"},
        {{"--sim", "--quiet", "--verbose"}, "--quiet or --verbose"},
        {{"--sim", "--average=yes"}, "--average needs"},
        {{"--sim", "--average", "0"}, "average 0 is outside the LX5's range of 1 to 10000"},
        {{"--sim", "--boxcar", "501"}, "boxcar 501 is outside the LX5's range of 0 to 500"},
        {{"--sim", "--retries", "101"}, "--retries needs a whole number from 0 to 100"},
        {{"--sim", "--stop-on-failure"}, "applies only to a time series"},
        {{"--sim", "--mode", "ratio"}, "unknown mode 'ratio'"},
        {{"--sim", "--mode", "absorbance"}, "--mode absorbance needs --reference"},
        {{"--sim", "--reference", "r.csv"}, "--reference needs --mode"},
        {{"--sim", "--dark"}, "--dark needs a file name"},
        {{"--sim", "--save-dark", "d.csv", "--save-reference", "r.csv"}, "not both"},
        {{"--sim", "--save-dark", "d.csv", "--dark", "e.csv"}, "--dark or --save-dark"},
        {{"--sim", "--save-reference", "r.csv", "--count", "2"}, "one spectrum"},
        {{"--sim", "--save-dark", "d.csv", "--mode", "absorbance", "--reference", "r.csv"}, "take counts"},
        {{"--sim", "--shutter"}, "only with --save-dark"},
        {{"--sim", "--light-blocked"}, "only with --save-dark"},
        {{"--sim", "--save-dark", "d.csv", "--shutter", "--light-blocked"}, "--shutter or --light-blocked"},
        {{"--sim", "--write-calibration", "c.json"}, "add --yes"},
        {{"--sim", "--model", "lx9", "--write-calibration", "c.json", "--yes"}, "only to the lx5"},
        {{"--sim", "--write-calibration", "c.json", "--yes", "--csv", "x.csv"}, "captures nothing"},
        {{"--sim", "--force"}, "only to --write-calibration"},
        {{"--sim", "--lamp-calibrate", "hg", "--write-calibration", "c.json", "--yes"},
         "then write it with --write-calibration"},
        {{"--sim", "--lamp-calibrate", "hg", "--csv", "x.csv"}, "writes only the fitted calibration"},
        {{"--sim", "--lamp-calibrate", "hg", "--count", "3"}, "writes only the fitted calibration"},
        {{"--sim", "--fitted-calibration", "c.json"}, "apply only to --lamp-calibrate"},
        {{"--sim", "--lamp-calibrate", "hg", "--lamp-max-rms", "0"}, "--lamp-max-rms needs nm above 0"},
        {{"--sim", "--lamp-calibrate", "--fitted-calibration"}, "--lamp-calibrate needs a lamp"},
        {{"--list", "ttyUSB0"}, "--list takes no port"},
        {{"--list", "--probe"}, "not both"},
        {{"--probe", "--sim"}, "take no --sim"},
        {{"--serial-number", "1", "--sim"}, "--serial-number or --sim"},
        {{"--serial-number"}, "--serial-number needs"},
        {{"--sim", "--interval", "-1"}, "--interval needs seconds"},
        {{"--sim", "--duration", "nan"}, "--duration needs seconds"},
        {{"--sim", "--duration", "86401"}, "--duration needs seconds"},
        {{"--sim", "--jsonl"}, "--jsonl needs a file name"},
        {{"--sim", "--save-dark", "d.csv", "--jsonl", "d.jsonl"}, "not a time series"},
        {{"--sim", "--model", "lx9", "--save-dark", "d.csv", "--shutter"}, "only to the lx5"},
        {{"--sim", "--frobnicate"}, "unknown option --frobnicate"},
        {{"ttyUSB0", "--reconnect=yes"}, "--reconnect takes no value"},
        {{"ttyUSB0", "--reconnect-timeout", "30"}, "applies only with --reconnect"},
        {{"ttyUSB0", "--reconnect", "--reconnect-timeout", "0.5"}, "--reconnect-timeout needs seconds from 1"},
        {{"ttyUSB0", "--reconnect", "--reconnect-timeout", "86401"}, "--reconnect-timeout needs seconds from 1"},
        {{"ttyUSB0", "--wait-for-sensor", "0.5"}, "--wait-for-sensor needs seconds from 1 to 86400"},
        {{"--sim", "--wait-for-sensor", "5"}, "--wait-for-sensor waits for a port or --serial-number, not --sim"},
        {{"ttyUSB0", "--sim-options", "--seed 2"}, "--sim-options applies only with --sim"},
        {{"--sim", "--sim-options"}, "--sim-options needs the emulator's options"},
        {{"--sim", "--sim-options", "--model lx9"}, "--sim-options: --model is an option of its own"},
        {{"--sim", "--sim-options", "--seed 2 --baud 9600"}, "--sim-options: --baud is an option of its own"},
        {{"--sim", "--sim-options", "--frobnicate"}, "--sim-options: unknown option --frobnicate"},
        {{"--sim", "--model", "lx9", "--sim-options", "--fault-busy 0.1"},
         "--sim-options: --fault-busy does not apply to lx9"},
        {{"--sim", "--sim-options", "--fault-all 2"}, "--sim-options: --fault-all needs"},
    };
    for (const Refused& c : cases) {
        const auto parsed = ParseArguments(c.args);
        std::string line;
        // The arguments are joined with spaces so that a failure shows the whole command line.
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_FALSE(parsed.ok) << line;
        // find returns npos when the reason is absent. The message then prints the line and the
        // actual error side by side.
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << line << "-> " << parsed.error;
    }
}

// --help or -h makes parsing succeed and set help, even next to an unknown option or the
// conflicting --sim and port.
TEST(Options, HelpWinsOverEverythingElse) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"--bogus", "-h"}, {"--sim", "ttyUSB0", "--help"}}) {
        const auto parsed = ParseArguments(args);
        // ok is true despite the bogus option or the port and --sim clash, so help is checked
        // ahead of those errors.
        EXPECT_TRUE(parsed.ok);
        EXPECT_TRUE(parsed.options.help);
    }
}

}  // namespace

namespace {

// The files other programs read, the corrections and the output axis.
TEST(Options, FilesCorrectionsAndTheOutputAxis) {
    // --spc=a.spc and the space-separated forms mix in one command line, as in the accepted cases
    // above.
    auto parsed = ParseArguments({"--sim", "--jcamp", "a.jdx", "--spc=a.spc", "--nonlinearity", "nl.json", "--response",
                                  "r.json", "--axis", "raman_shift", "--laser", "785", "--grid", "200:3000:2"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    Options o = parsed.options;
    EXPECT_EQ(o.jcampPath, "a.jdx");
    EXPECT_EQ(o.spcPath, "a.spc");
    EXPECT_EQ(o.nonlinearityPath, "nl.json");
    EXPECT_EQ(o.responsePath, "r.json");
    // "raman_shift" selects RamanShift, and --laser 785 is accepted only because this axis needs
    // it.
    EXPECT_EQ(o.output.axis, lxstation::Axis::RamanShift);
    EXPECT_EQ(o.output.laserNm, 785);
    // --grid "200:3000:2" turns the grid on with a step of 2. Its start and stop are not checked
    // here.
    EXPECT_TRUE(o.output.grid);
    EXPECT_EQ(o.output.step, 2);
    // With --jcamp and --spc named, csvPath is empty, unlike the defaults that set it to "-".
    EXPECT_EQ(o.csvPath, "") << "the files asked for are the output: no CSV on standard output";

    // A 50-spectrum series may go to --hdf5 and --series-csv together, which --jcamp refuses
    // below.
    parsed = ParseArguments({"COM3", "--count", "50", "--hdf5", "s.h5", "--series-csv", "s.csv", "--axis", "wavenumber",
                             "--band", "12000:14000", "--band", "12000:14000:mean"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    o = parsed.options;
    EXPECT_EQ(o.hdf5Path, "s.h5");
    ASSERT_EQ(o.output.bands.size(), 2u);
    // A band given as START:STOP is not averaged; adding ":mean" sets mean. Bands keep their
    // command-line order, duplicates included.
    EXPECT_FALSE(o.output.bands[0].mean);
    EXPECT_TRUE(o.output.bands[1].mean);

    // --save-response may be combined with --dark. Only --save-dark and --save-reference refuse
    // it, per the messages below.
    parsed = ParseArguments({"COM3", "--dark", "d.csv", "--save-response", "r.json", "--lamp-temperature", "2856"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.lampTemperature, 2856);
    // Saving a response also leaves csvPath empty.
    EXPECT_EQ(parsed.options.csvPath, "");
    parsed = ParseArguments({"COM3", "--save-response", "r.json", "--lamp", "lamp.csv"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // A lamp file stands in for --lamp-temperature; the two together are refused below.
    EXPECT_EQ(parsed.options.lampPath, "lamp.csv");

    struct Refused {
        std::vector<std::string> args;
        // reason is matched as a substring of the error, as in the test above.
        std::string reason;
    };
    // In the grid case, 0 to 1000 in steps of 0.001 gives 1000/0.001 + 1 = 1000001 points. That is
    // over the limit of 100000 the message names. "500:400:1" fails because a positive step never
    // leads from 500 down to 400.
    const Refused cases[] = {
        {{"--sim", "--jcamp", "a.jdx", "--count", "2"}, "--jcamp and --spc hold one spectrum: a series goes to --hdf5"},
        {{"--sim", "--save-dark", "d.csv", "--light-blocked", "--jcamp", "d.jdx"},
         "--save-dark and --save-reference write an lxcapture CSV, not --jcamp, --spc or --hdf5"},
        {{"--sim", "--dark", "d.csv", "--save-reference", "r.csv"},
         "a dark or a reference is saved as measured: not with --dark, --reference, --nonlinearity or --response"},
        {{"--sim", "--save-response", "r.json"}, "--save-response needs --lamp-temperature K or --lamp FILE"},
        {{"--sim", "--lamp-temperature", "3000"}, "--lamp-temperature and --lamp apply only to --save-response"},
        {{"--sim", "--save-response", "r.json", "--lamp-temperature", "3000", "--lamp", "l.csv"},
         "give --lamp-temperature or --lamp, not both"},
        {{"--sim", "--save-response", "r.json", "--lamp-temperature", "3000", "--count", "3"},
         "--save-response takes one spectrum of the lamp in counts"},
        {{"--sim", "--lamp-temperature", "0"}, "--lamp-temperature needs kelvin above 0"},
        {{"--sim", "--response", "r.json", "--reference", "r.csv", "--mode", "absorbance"},
         "--response gives relative irradiance, a spectrum in counts: not with --mode"},
        {{"--sim", "--save-dark", "d.csv", "--light-blocked", "--nonlinearity", "nl.json"},
         "a dark or a reference is saved as measured: not with --dark, --reference, --nonlinearity or --response"},
        {{"--sim", "--save-dark", "d.csv", "--light-blocked", "--axis", "wavenumber"},
         "--axis, --grid and --band do not apply when saving a dark, a reference or a response"},
        {{"--sim", "--axis", "energy"}, "unknown axis 'energy' (wavelength, wavenumber or raman_shift)"},
        {{"--sim", "--axis", "raman_shift"}, "the Raman shift needs the laser's wavelength in nm (--laser)"},
        {{"--sim", "--laser", "532"}, "a laser wavelength applies only to the Raman shift axis (--axis raman_shift)"},
        {{"--sim", "--laser", "-1", "--axis", "raman"}, "--laser needs the laser's wavelength in nm (785)"},
        {{"--sim", "--grid", "400:500"}, "--grid needs START:STOP:STEP"},
        {{"--sim", "--grid", "500:400:1"}, "the grid needs a step other than 0 that leads from its start to its stop"},
        {{"--sim", "--grid", "0:1000:0.001"}, "the grid has 1000001 points, more than 100000: take a larger step"},
        {{"--sim", "--band", "500"}, "--band needs START:STOP"},
        {{"--sim", "--band", "500:600", "--csv", "a.csv"},
         "--band adds a column per band to a time series (--series-csv, --jsonl)"},
        {{"--sim", "--hdf5"}, "--hdf5 needs a file name"},
    };
    for (const Refused& c : cases) {
        const auto refused = ParseArguments(c.args);
        // Every case has at least two arguments, so args[1] is always present. args[2] is added
        // when it exists to name the option in a failure.
        EXPECT_FALSE(refused.ok) << c.args[1] << " " << (c.args.size() > 2 ? c.args[2] : "");
        // Both the actual error and the expected fragment are printed, so a changed message can be
        // compared directly.
        EXPECT_NE(refused.error.find(c.reason), std::string::npos) << refused.error << " / " << c.reason;
    }
}

}  // namespace
