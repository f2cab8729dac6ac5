#include "lxsim/options.h"

#include <array>
#include <cerrno>
#include <cstdlib>

namespace lxsim {
namespace {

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
    "  --source NAME     light source: lines (default: a few emission lines) or\n"
    "                    lamp (a broad continuum, for transmittance and absorbance)\n"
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

// Whole decimal number in [min, max]; false for anything else.
bool ParseNumber(const char* text, long long min, long long max, long long& value) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

// "--fault-noise" and the like: the fault it sets, or null.
const FaultKind* FaultByOption(const std::string& option) {
    static std::array<FaultKind, kFaultKinds> kinds;
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
        kinds[k] = static_cast<FaultKind>(k);
        if (kinds[k] != FaultKind::Dead && option == std::string("--fault-") + FaultName(kinds[k])) return &kinds[k];
    }
    return nullptr;
}

bool ParseRate(const char* text, double& rate) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    rate = std::strtod(text, &end);
    return errno == 0 && *end == '\0' && rate >= 0.0 && rate <= 1.0;
}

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
    Lx5Config& config = o.lx5;
    std::string model = "lx5";
    const char* name = nullptr;  // as given, for whichever model
    const char* serial = nullptr;
    bool pixelsGiven = false;
    bool stamp = false;
    std::array<bool, kFaultKinds> faultGiven{};
    double faultAll = 0.0;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const char* value = i + 1 < args.size() ? args[i + 1].c_str() : nullptr;
        long long number = 0;
        auto needs = [&](bool ok) {
            if (ok) ++i;
            return ok;
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            parsed.ok = true;
            return parsed;
        } else if (arg == "--version") {
            o.version = true;
            parsed.ok = true;
            return parsed;
        } else if (arg == "--stamp") {
            stamp = true;
        } else if (arg == "--dark") {
            config.scene.dark = true;
        } else if (arg == "--source") {
            if (!needs(value != nullptr && (std::string(value) == "lines" || std::string(value) == "lamp")))
                return Fail("--source needs lines or lamp");
            config.scene.lamp = std::string(value) == "lamp";
        } else if (arg == "--sample") {
            Absorber band;
            if (!needs(value != nullptr && ParseSample(value, band)))
                return Fail("--sample needs absorber:NM:WIDTH:DEPTH (WIDTH above 0, DEPTH 0 to 6)");
            config.scene.samples.push_back(band);
        } else if (arg.rfind("--fault-", 0) == 0 && FaultByOption(arg) != nullptr) {
            const FaultKind kind = *FaultByOption(arg);
            double rate = 0.0;
            if (!needs(ParseRate(value, rate))) return Fail(arg + " needs a probability from 0 to 1");
            o.faults[kind] = rate;
            faultGiven[static_cast<std::size_t>(kind)] = true;
        } else if (arg == "--fault-all") {
            if (!needs(ParseRate(value, faultAll))) return Fail(arg + " needs a probability from 0 to 1");
        } else if (arg == "--fault-late-ms") {
            if (!needs(ParseNumber(value, 0, 3600000, number))) return Fail(arg + " needs 0 to 3600000");
            o.faults.lateMs = static_cast<std::uint32_t>(number);
        } else if (arg == "--fault-silence-length") {
            if (!needs(ParseNumber(value, 1, 1000000, number))) return Fail(arg + " needs 1 to 1000000");
            o.faults.silenceLength = static_cast<std::uint32_t>(number);
        } else if (arg == "--fault-dead-after") {
            if (!needs(ParseNumber(value, 1, 1LL << 62, number))) return Fail(arg + " needs a count from 1");
            o.faults.deadAfter = static_cast<std::uint64_t>(number);
        } else if (arg == "--fault-report") {
            if (!needs(value != nullptr && *value != '\0')) return Fail(arg + " needs a path");
            o.faultReport = value;
        } else if (arg == "--quiet") {
            o.serve.logRequests = false;
        } else if (arg == "--link") {
            if (!needs(value != nullptr && *value != '\0')) return Fail("--link needs a path");
            o.link = value;
        } else if (arg == "--model") {
            if (!needs(value != nullptr)) return Fail("--model needs a name");
            model = value;
        } else if (arg == "--name") {
            if (!needs(value != nullptr)) return Fail("--name needs a text");
            name = value;
        } else if (arg == "--serial") {
            if (!needs(value != nullptr)) return Fail("--serial needs a text");
            serial = value;
        } else if (arg == "--baud") {
            if (!needs(ParseNumber(value, 50, 100000000, number))) return Fail("--baud needs a rate from 50");
            o.serve.baud = static_cast<int>(number);
        } else if (arg == "--pixels") {
            if (!needs(ParseNumber(value, 1, 32767, number))) return Fail("--pixels needs 1 to 32767");
            config.pixels = static_cast<int>(number);
            pixelsGiven = true;
        } else if (arg == "--exit-after") {
            if (!needs(ParseNumber(value, 1, 1LL << 62, number))) return Fail("--exit-after needs a count from 1");
            o.serve.exitAfterSpectra = static_cast<std::uint64_t>(number);
        } else if (arg == "--vanish-after") {
            if (!needs(ParseNumber(value, 1, 1LL << 62, number))) return Fail("--vanish-after needs a count from 1");
            o.serve.vanishAfterSpectra = static_cast<std::uint64_t>(number);
        } else if (arg == "--return-after") {
            if (!needs(ParseNumber(value, 0, 3600000, number))) return Fail("--return-after needs 0 to 3600000 ms");
            o.serve.returnAfterMs = number;
        } else if (arg == "--seed") {
            if (!needs(ParseNumber(value, 0, 1LL << 62, number))) return Fail("--seed needs a number");
            config.seed = static_cast<std::uint64_t>(number);
        } else {
            return Fail("unknown option " + arg);
        }
    }
    if (o.serve.returnAfterMs >= 0 && o.serve.vanishAfterSpectra == 0)
        return Fail("--return-after needs --vanish-after");
    if (o.serve.returnAfterMs >= 0 && o.link.empty())
        return Fail("--return-after needs --link (the new port is found through it)");
    o.protocol = model == "lx9" ? Protocol::Lx9 : Protocol::Lx5;
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
        const auto kind = static_cast<FaultKind>(k);
        if (kind == FaultKind::Dead) continue;
        if (!FaultApplies(kind, o.protocol)) {
            if (faultGiven[k]) return Fail(std::string("--fault-") + FaultName(kind) + " does not apply to " + model);
            continue;
        }
        if (!faultGiven[k]) o.faults[kind] = faultAll;
    }
    o.faults.seed = config.seed;

    if (model == "lx5") {
        config.stamp = stamp;
        if (stamp && config.pixels < static_cast<int>(kStampSamples)) return Fail("--stamp needs at least 6 pixels");
        if (name != nullptr) config.name = name;
        if (serial != nullptr) config.serial = serial;
        // The identity travels in a 100-byte text field, terminator included.
        const std::size_t identityLength = config.name.size() + (config.serial.empty() ? 0 : 1 + config.serial.size());
        if (identityLength > 99) return Fail("name and serial number together exceed 99 bytes");
    } else if (model == "lx9") {
        if (pixelsGiven) return Fail("--pixels does not apply to lx9 (it has 2048 pixels)");
        Lx9Config& lx9 = o.lx9;
        if (name != nullptr) lx9.name = name;
        if (serial != nullptr) lx9.serial = serial;
        lx9.seed = config.seed;
        lx9.stamp = stamp;
        lx9.scene = config.scene;
    } else {
        return Fail("model " + model + " is not emulated (lx5 or lx9)");
    }
    parsed.ok = true;
    return parsed;
}

}  // namespace lxsim
