/*
 * Turns lxsim's command-line words into Options, or into an error message to print with the usage
 * text. ParseArguments walks the words once. It handles the program's own options (help, version,
 * link, quiet, exit count, fault report) itself and hands every other word to an
 * EmulatorOptionReader, which may take a value after it. Once all words are read, a cross-option
 * check runs on what the reader has gathered so far, then the reader's Finish fills the emulator
 * settings, and the serve settings copy the rate and the vanish and return values from them. `ok`
 * is set only on the two early returns or after every check has passed.
 */
#include "lxsim/options.h"

namespace lxsim {
namespace {

// The text shown for --help and after each parse error; its stated defaults and ranges are text
// only, and nothing in this file reads them back.
const char kUsage[] =
    "usage: lxsim [options]\n"
    "Emulates a spectral sensor on a pseudo-terminal and prints the port's path.\n"
    "\n"
    "  --link PATH       make PATH a symlink to the port; a stale symlink is\n"
    "                    replaced, one to a terminal still served is refused\n"
    "  --baud N          line rate that replies are paced at, 10 bits per byte (default 921600)\n"
    "  --model NAME      device to emulate: lx5 (default) or lx9\n"
    "  --name TEXT       sensor name (default LX5; lx9: LX9A)\n"
    "  --serial TEXT     serial number (default 00012345; lx9: 0042)\n"
    "  --pixels N        pixel count, 1 to 32767 (default 512); lx5 only, the lx9\n"
    "                    always has 2048 and refuses this option\n"
    "  --exit-after N    exit with status 0 once N spectra have been sent\n"
    "  --vanish-after N  once N spectra have been sent on the port, leave the next\n"
    "                    request unanswered and remove the pseudo-terminal and the\n"
    "                    symlink, as a pulled-out adapter does; without\n"
    "                    --return-after, then exit with status 0\n"
    "  --return-after MS with --vanish-after and --link: MS milliseconds (0 to\n"
    "                    3600000) after vanishing, appear again behind the same\n"
    "                    symlink as a new pseudo-terminal (its path printed again),\n"
    "                    the same device with its settings and stamp count; it\n"
    "                    vanishes again after another N spectra\n"
    "  --seed N          seed of the spectrum noise and of the faults (default 1)\n"
    "  --stamp           stamp every spectrum: samples 0-5 carry 0x5354, the\n"
    "                    sequence number (2 words, low first, from 1), the\n"
    "                    exposure, and a CRC-32 of the other samples (2 words)\n"
    "  --source NAME     light source: lines (default: a few emission lines),\n"
    "                    lamp (a broad continuum, for transmittance and absorbance)\n"
    "                    or a line lamp for the wavelength calibration: hg, ar, ne,\n"
    "                    or several joined with commas (hg,ar), their lines at the\n"
    "                    wavelengths of the lists built in (data/lamps)\n"
    "  --wrong-calibration OFFSET:STRETCH\n"
    "                    the device stores a calibration that is off: OFFSET nm\n"
    "                    (-50 to 50) on every pixel, and the axis widened by STRETCH\n"
    "                    (0.9 to 1.1) about its middle pixel; the light falls where\n"
    "                    the true calibration says\n"
    "  --sample absorber:NM:WIDTH:DEPTH\n"
    "                    put an absorption band in the beam: absorbance DEPTH\n"
    "                    (0 to 6) at NM nm, full width at half maximum WIDTH nm;\n"
    "                    may be given more than once\n"
    "  --dark            start with the light blocked: dark offset and noise only;\n"
    "                    lx5: shutter mode 0 blocks the light, mode 1 lets it through\n"
    "  --quiet           do not log requests on standard error\n"
    "  --version         print the program's name and version, and nothing else\n"
    "  --help            show this text\n"
    "\n"
    "Faults, each a probability per reply from 0 to 1 (default 0), drawn from\n"
    "--seed so that a run repeats exactly:\n"
    "  --fault-noise P        1 to 16 random bytes before the reply\n"
    "  --fault-busy P         lx5: a busy frame (command 0x40) instead of the reply\n"
    "  --fault-checksum P     one bit of the checksummed bytes flipped\n"
    "  --fault-drop P         no reply\n"
    "  --fault-truncate P     the reply stops part-way\n"
    "  --fault-late P         the reply starts --fault-late-ms later\n"
    "  --fault-oversize P     length field 0xFFFF (lx5 frames, lx9 spectrum blocks)\n"
    "  --fault-silence P      the device leaves --fault-silence-length requests\n"
    "                         unanswered, starting with this one\n"
    "  --fault-other-slave P  lx9: the reply comes from slave 2\n"
    "  --fault-exception P    lx9: exception 4 (device failure) instead of the reply\n"
    "  --fault-all P          every fault above that applies to the model, unless\n"
    "                         given on its own\n"
    "  --fault-late-ms MS     delay added by a late reply (default 2500)\n"
    "  --fault-silence-length N  requests per silent stretch (default 3)\n"
    "  --fault-dead-after N   answer N requests, then never again\n"
    "  --fault-report PATH    on exit, write the replies and the faults injected,\n"
    "                         one \"name count\" line each, to PATH\n"
    "With any fault on, their counts are also printed on standard error at exit.\n"
    "\n"
    "The lx9 is Modbus slave 1; its name and serial number are 4 bytes each, so\n"
    "longer texts are cut and shorter ones padded with zero bytes.\n"
    "\n"
    "Runs until interrupted (SIGINT or SIGTERM), then removes the symlink.\n";

// Builds the result of a refused parse: only `error` is set, and this file never sets `ok` on it.
ParsedOptions Fail(const std::string& message) {
    ParsedOptions parsed;
    parsed.error = message;
    return parsed;
}

}  // namespace

const char* UsageText() { return kUsage; }

ParsedOptions ParseArguments(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    // Collects the emulator's options across the whole loop, so that options given in any order
    // end up in one configuration.
    EmulatorOptionReader emulator;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The next word whether or not the option takes one, null past the end; it is consumed
        // only through `needs`.
        const char* value = i + 1 < args.size() ? args[i + 1].c_str() : nullptr;
        long long number = 0;
        // Moves i past the value only when the check passed, so the loop never reads a value as an
        // option. For "--link /tmp/x" at i = 0, i becomes 1 here and the loop's ++i makes it 2.
        auto needs = [&](bool ok) {
            if (ok) ++i;
            return ok;
        };
        // --help and --version return at once, so later words, even unknown ones, are never
        // checked and the emulator's Finish never runs.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            parsed.ok = true;
            return parsed;
        } else if (arg == "--version") {
            o.version = true;
            parsed.ok = true;
            return parsed;
        } else if (arg == "--fault-report") {
            if (!needs(value != nullptr && *value != '\0')) return Fail(arg + " needs a path");
            o.faultReport = value;
        } else if (arg == "--quiet") {
            o.serve.logRequests = false;
        } else if (arg == "--link") {
            if (!needs(value != nullptr && *value != '\0')) return Fail("--link needs a path");
            o.link = value;
        } else if (arg == "--exit-after") {
            // Accepts a count from 1 to 2^62; a missing value or one out of that range fails here.
            if (!needs(ParseWholeNumber(value, 1, 1LL << 62, number))) return Fail("--exit-after needs a count from 1");
            o.serve.exitAfterSpectra = static_cast<std::uint64_t>(number);
        } else {
            // Any other word goes to the emulator reader. Taken continues the loop, NotMine makes
            // the word an unknown option, and Refused reports the reader's own message.
            switch (emulator.Read(args, i)) {
                case EmulatorOptionReader::Step::Taken:
                    break;
                case EmulatorOptionReader::Step::NotMine:
                    return Fail("unknown option " + arg);
                case EmulatorOptionReader::Step::Refused:
                    return Fail(emulator.error());
            }
        }
    }
    // Before the emulator's own checks, after its "--return-after needs
    // --vanish-after": a port that returns is found again through its link.
    const EmulatorConfig& read = emulator.readSoFar();
    // Reads the values gathered so far, before Finish. For example, "--vanish-after 3
    // --return-after 500" without --link fails here, while a zero vanish count or a negative
    // returnAfterMs leaves this check out.
    if (read.returnAfterMs >= 0 && read.vanishAfterSpectra > 0 && o.link.empty())
        return Fail("--return-after needs --link (the new port is found through it)");
    // Finish fills o.emulator and may still refuse the settings as a whole, with its own message.
    if (!emulator.Finish(o.emulator)) return Fail(emulator.error());
    // Copied only after Finish has filled o.emulator, so the serve settings get the values Finish
    // settled on rather than the reader's partial ones.
    o.serve.baud = o.emulator.baud;
    o.serve.vanishAfterSpectra = o.emulator.vanishAfterSpectra;
    o.serve.returnAfterMs = o.emulator.returnAfterMs;
    parsed.ok = true;
    return parsed;
}

}  // namespace lxsim
