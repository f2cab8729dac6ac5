/*
 * Turns the emulator's command-line words into an EmulatorConfig. ParseEmulatorOptions hands each
 * word to EmulatorOptionReader::Read, which takes the option (moving the index past a value it
 * used), refuses it with a message, or says it is not its own. Read records which faults, pixels,
 * name and serial were given beside config_. Finish then applies --fault-all only to faults not
 * set singly, rejects options the model lacks and copies the shared settings into that model's
 * configuration. MakeDevice builds the device for the finished protocol.
 */
#include "emulator/config.h"

#include <cerrno>
#include <cstdlib>

namespace lxsim {
namespace {

// "--fault-noise" and the like: the fault it sets, or null.
const FaultKind* FaultByOption(const std::string& option) {
    // Every fault kind is built once into static storage, so the pointer returned below stays
    // valid after the call.
    static const std::array<FaultKind, kFaultKinds> kinds = [] {
        std::array<FaultKind, kFaultKinds> all{};
        for (std::size_t k = 0; k < kFaultKinds; ++k) all[k] = static_cast<FaultKind>(k);
        return all;
    }();
    // Dead gets no option of this form, so no word maps to it.
    for (const FaultKind& kind : kinds)
        if (kind != FaultKind::Dead && option == std::string("--fault-") + FaultName(kind)) return &kind;
    return nullptr;
}

// The whole text must be a number from 0 to 1: "0.5x" fails because `end` stops before the
// terminator. errno is cleared first because strtod sets it only on a range error.
bool ParseRate(const char* text, double& rate) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    rate = std::strtod(text, &end);
    return errno == 0 && *end == '\0' && rate >= 0.0 && rate <= 1.0;
}

}  // namespace

// The same check for base-10 integers within [min, max]; an overflowing value sets ERANGE and is
// refused.
bool ParseWholeNumber(const char* text, long long min, long long max, long long& value) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

std::unique_ptr<Device> MakeDevice(const EmulatorConfig& config) {
    // Every protocol other than Lx9 gets the LX5 device.
    if (config.protocol == Protocol::Lx9) return std::make_unique<Lx9Device>(config.lx9);
    return std::make_unique<Lx5Device>(config.lx5);
}

EmulatorOptionReader::Step EmulatorOptionReader::Refuse(const std::string& message) {
    error_ = message;
    return Step::Refused;
}

bool EmulatorOptionReader::Fail(const std::string& message) {
    error_ = message;
    return false;
}

// `i` indexes the current word and `value` is the next word or null. The caller advances once more
// past a value that was used.
EmulatorOptionReader::Step EmulatorOptionReader::Read(const std::vector<std::string>& words, std::size_t& i) {
    const std::string& arg = words[i];
    const char* value = i + 1 < words.size() ? words[i + 1].c_str() : nullptr;
    Lx5Config& lx5 = config_.lx5;
    long long number = 0;
    // The option's value is used: the caller goes on after it.
    auto needs = [&](bool ok) {
        if (ok) ++i;
        return ok;
    };
    if (arg == "--stamp") {
        stamp_ = true;
    } else if (arg == "--dark") {
        lx5.scene.dark = true;
    } else if (arg == "--source") {
        // A missing value becomes an empty string, which matches nothing and is refused. The scene
        // is edited as a copy and stored only when valid, so a refused value leaves lx5.scene as
        // it was.
        const std::string source = value != nullptr ? value : "";
        Scene scene = lx5.scene;
        scene.lineLamp.clear();
        scene.lampLines.clear();
        scene.lamp = source == "lamp";
        if (!needs(source == "lines" || source == "lamp" || ParseLineLamp(source, scene)))
            return Refuse(
                "--source needs lines, lamp or a line lamp: hg, ar, ne, or several joined with commas "
                "(hg,ar)");
        lx5.scene = scene;
    } else if (arg == "--wrong-calibration") {
        if (!needs(value != nullptr && ParseCalibrationError(value, lx5.storedError)))
            return Refuse("--wrong-calibration needs OFFSET:STRETCH (OFFSET -50 to 50 nm, STRETCH 0.9 to 1.1)");
    } else if (arg == "--sample") {
        Absorber band;
        if (!needs(value != nullptr && ParseSample(value, band)))
            return Refuse("--sample needs absorber:NM:WIDTH:DEPTH (WIDTH above 0, DEPTH 0 to 6)");
        // The band is appended only after its value parsed.
        lx5.scene.samples.push_back(band);
    } else if (arg.rfind("--fault-", 0) == 0 && FaultByOption(arg) != nullptr) {
        const FaultKind kind = *FaultByOption(arg);
        double rate = 0.0;
        if (!needs(ParseRate(value, rate))) return Refuse(arg + " needs a probability from 0 to 1");
        config_.faults[kind] = rate;
        // Marks the kind as set singly, so Finish does not overwrite it with the --fault-all rate,
        // whichever comes first.
        faultGiven_[static_cast<std::size_t>(kind)] = true;
    } else if (arg == "--fault-all") {
        // Only stored here; Finish spreads it over the unset kinds, so option order does not
        // matter.
        if (!needs(ParseRate(value, faultAll_))) return Refuse(arg + " needs a probability from 0 to 1");
    } else if (arg == "--fault-late-ms") {
        if (!needs(ParseWholeNumber(value, 0, 3600000, number))) return Refuse(arg + " needs 0 to 3600000");
        config_.faults.lateMs = static_cast<std::uint32_t>(number);
    } else if (arg == "--fault-silence-length") {
        if (!needs(ParseWholeNumber(value, 1, 1000000, number))) return Refuse(arg + " needs 1 to 1000000");
        config_.faults.silenceLength = static_cast<std::uint32_t>(number);
    } else if (arg == "--fault-dead-after") {
        if (!needs(ParseWholeNumber(value, 1, 1LL << 62, number))) return Refuse(arg + " needs a count from 1");
        config_.faults.deadAfter = static_cast<std::uint64_t>(number);
    } else if (arg == "--model") {
        if (!needs(value != nullptr)) return Refuse("--model needs a name");
        model_ = value;
    } else if (arg == "--name") {
        if (!needs(value != nullptr)) return Refuse("--name needs a text");
        name_ = value;
        nameGiven_ = true;
    } else if (arg == "--serial") {
        if (!needs(value != nullptr)) return Refuse("--serial needs a text");
        serial_ = value;
        serialGiven_ = true;
    } else if (arg == "--baud") {
        if (!needs(ParseWholeNumber(value, 50, 100000000, number))) return Refuse("--baud needs a rate from 50");
        config_.baud = static_cast<int>(number);
    } else if (arg == "--pixels") {
        if (!needs(ParseWholeNumber(value, 1, 32767, number))) return Refuse("--pixels needs 1 to 32767");
        lx5.pixels = static_cast<int>(number);
        pixelsGiven_ = true;
    } else if (arg == "--vanish-after") {
        if (!needs(ParseWholeNumber(value, 1, 1LL << 62, number))) return Refuse("--vanish-after needs a count from 1");
        config_.vanishAfterSpectra = static_cast<std::uint64_t>(number);
    } else if (arg == "--return-after") {
        if (!needs(ParseWholeNumber(value, 0, 3600000, number))) return Refuse("--return-after needs 0 to 3600000 ms");
        config_.returnAfterMs = number;
    } else if (arg == "--seed") {
        if (!needs(ParseWholeNumber(value, 0, 1LL << 62, number))) return Refuse("--seed needs a number");
        lx5.seed = static_cast<std::uint64_t>(number);
    } else {
        // The index is left as it is; ParseEmulatorOptions reports the word as unknown.
        return Step::NotMine;
    }
    return Step::Taken;
}

bool EmulatorOptionReader::Finish(EmulatorConfig& config) {
    // Works on a copy: the caller's config is written only at the end, on success.
    EmulatorConfig o = config_;
    // A non-negative return delay means nothing without a vanish count.
    if (o.returnAfterMs >= 0 && o.vanishAfterSpectra == 0) return Fail("--return-after needs --vanish-after");
    // An unknown model name is read as Lx5 for the fault checks below and refused further down.
    o.protocol = model_ == "lx9" ? Protocol::Lx9 : Protocol::Lx5;
    for (std::size_t k = 0; k < kFaultKinds; ++k) {
        const auto kind = static_cast<FaultKind>(k);
        if (kind == FaultKind::Dead) continue;
        // A fault set singly that this protocol does not have is refused. For one it has,
        // --fault-all 0.1 with a single kind given 0.5 leaves that kind at 0.5 and the other
        // applicable kinds at 0.1.
        if (!FaultApplies(kind, o.protocol)) {
            if (faultGiven_[k]) return Fail(std::string("--fault-") + FaultName(kind) + " does not apply to " + model_);
            continue;
        }
        if (!faultGiven_[k]) o.faults[kind] = faultAll_;
    }
    Lx5Config& lx5 = o.lx5;
    // The --seed value seeds the fault draws for either model.
    o.faults.seed = lx5.seed;

    if (model_ == "lx5") {
        lx5.stamp = stamp_;
        // The stamp is written into the spectrum's samples, so it needs at least that many pixels.
        if (stamp_ && lx5.pixels < static_cast<int>(kStampSamples)) return Fail("--stamp needs at least 6 pixels");
        if (nameGiven_) lx5.name = name_;
        if (serialGiven_) lx5.serial = serial_;
        // The identity travels in a 100-byte text field, terminator included.
        const std::size_t identityLength = lx5.name.size() + (lx5.serial.empty() ? 0 : 1 + lx5.serial.size());
        if (identityLength > 99) return Fail("name and serial number together exceed 99 bytes");
    } else if (model_ == "lx9") {
        // The LX9's pixel count is fixed, so a given --pixels is refused, not ignored.
        if (pixelsGiven_) return Fail("--pixels does not apply to lx9 (it has 2048 pixels)");
        Lx9Config& lx9 = o.lx9;
        if (nameGiven_) lx9.name = name_;
        if (serialGiven_) lx9.serial = serial_;
        // Read stored seed, scene and stored error in the LX5 section; the LX9 takes them from
        // there.
        lx9.seed = lx5.seed;
        lx9.stamp = stamp_;
        lx9.scene = lx5.scene;
        lx9.storedError = lx5.storedError;
    } else {
        return Fail("model " + model_ + " is not emulated (lx5 or lx9)");
    }
    config = std::move(o);
    return true;
}

ParsedEmulatorOptions ParseEmulatorOptions(const std::vector<std::string>& words) {
    ParsedEmulatorOptions parsed;
    EmulatorOptionReader reader;
    for (std::size_t i = 0; i < words.size(); ++i) {
        switch (reader.Read(words, i)) {
            case EmulatorOptionReader::Step::Taken:
                break;
            case EmulatorOptionReader::Step::NotMine:
                // Stops at the first bad word, with `ok` left false and the error kept.
                parsed.error = "unknown option " + words[i];
                return parsed;
            case EmulatorOptionReader::Step::Refused:
                parsed.error = reader.error();
                return parsed;
        }
    }
    if (!reader.Finish(parsed.config)) {
        parsed.error = reader.error();
        return parsed;
    }
    parsed.ok = true;
    return parsed;
}

}  // namespace lxsim
