// lxsim: an LX5 or LX9 sensor on a pseudo-terminal, for running the console
// tool, the drivers and the tests without hardware.
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "lx5_device.h"
#include "lx9_device.h"
#include "pty_transport.h"

namespace {

// Written only by the signal handler; volatile sig_atomic_t is the type a handler may set, and
// Serve polls it to know when to stop.
volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

const char kUsage[] =
    "usage: lxsim [options]\n"
    "Emulates a spectral sensor on a pseudo-terminal and prints the port's path.\n"
    "\n"
    "  --link PATH       make PATH a symlink to the port (a stale symlink is replaced)\n"
    "  --baud N          line rate that replies are paced at, 10 bits per byte (default 921600)\n"
    "  --model NAME      device to emulate: lx5 (default) or lx9\n"
    "  --name TEXT       sensor name (default LX5; lx9: LX9A)\n"
    "  --serial TEXT     serial number (default 00012345; lx9: 0042)\n"
    "  --pixels N        pixel count, 1 to 32767 (default 512); lx5 only, the lx9\n"
    "                    always has 2048 and refuses this option\n"
    "  --exit-after N    exit with status 0 once N spectra have been sent\n"
    "  --seed N          seed of the spectrum noise (default 1)\n"
    "  --quiet           do not log requests on standard error\n"
    "  --help            show this text\n"
    "\n"
    "The lx9 is Modbus slave 1; its name and serial number are 4 bytes each, so\n"
    "longer texts are cut and shorter ones padded with zero bytes.\n"
    "\n"
    "Runs until interrupted (SIGINT or SIGTERM), then removes the symlink.\n";

// Exit status 2 marks a command-line error, unlike status 1 when the port cannot be opened or
// linked.
int UsageError(const std::string& message) {
    std::cerr << "lxsim: " << message << "\n" << kUsage;
    return 2;
}

// Whole decimal number in [min, max]; false for anything else.
bool ParseNumber(const char* text, long long min, long long max, long long& value) {
    // An empty text is refused here, because strtoll would read it as 0 with no error.
    if (text == nullptr || *text == '\0') return false;
    // Cleared first so that an ERANGE left by an earlier call cannot fail this parse.
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    // The check on `end` refuses trailing characters: "12x" fails, and "--pixels 40000" fails the
    // upper bound of 32767.
    return errno == 0 && *end == '\0' && value >= min && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
    lxsim::Lx5Config config;
    lxsim::ServeOptions serve;
    std::string link;
    std::string model = "lx5";
    const char* name = nullptr;    // as given, for whichever model
    const char* serial = nullptr;
    bool pixelsGiven = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The next argument, or null after the last one. Only options that take a value consume
        // it, through `needs`.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long long number = 0;
        // Advances past the value only when it passed its check, so a bad value goes straight to
        // the usage error.
        auto needs = [&](bool ok) {
            if (ok) ++i;
            return ok;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--quiet") {
            serve.logRequests = false;
        } else if (arg == "--link") {
            if (!needs(value != nullptr && *value != '\0')) return UsageError("--link needs a path");
            link = value;
        } else if (arg == "--model") {
            if (!needs(value != nullptr)) return UsageError("--model needs a name");
            model = value;
        } else if (arg == "--name") {
            if (!needs(value != nullptr)) return UsageError("--name needs a text");
            name = value;
        } else if (arg == "--serial") {
            if (!needs(value != nullptr)) return UsageError("--serial needs a text");
            serial = value;
        } else if (arg == "--baud") {
            if (!needs(ParseNumber(value, 50, 100000000, number))) return UsageError("--baud needs a rate from 50");
            serve.baud = static_cast<int>(number);
        } else if (arg == "--pixels") {
            if (!needs(ParseNumber(value, 1, 32767, number))) return UsageError("--pixels needs 1 to 32767");
            config.pixels = static_cast<int>(number);
            pixelsGiven = true;
        } else if (arg == "--exit-after") {
            if (!needs(ParseNumber(value, 1, 1LL << 62, number))) return UsageError("--exit-after needs a count from 1");
            serve.exitAfterSpectra = static_cast<std::uint64_t>(number);
        } else if (arg == "--seed") {
            if (!needs(ParseNumber(value, 0, 1LL << 62, number))) return UsageError("--seed needs a number");
            config.seed = static_cast<std::uint64_t>(number);
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    // The model is built only after every option is read, so --name, --serial and --seed apply
    // whatever their order relative to --model.
    std::unique_ptr<lxsim::Device> device;
    if (model == "lx5") {
        if (name != nullptr) config.name = name;
        if (serial != nullptr) config.serial = serial;
        // The identity travels in a 100-byte text field, terminator included.
        const std::size_t identityLength =
            config.name.size() + (config.serial.empty() ? 0 : 1 + config.serial.size());
        if (identityLength > 99) return UsageError("name and serial number together exceed 99 bytes");
        device = std::make_unique<lxsim::Lx5Device>(config);
    } else if (model == "lx9") {
        // pixelsGiven tells an explicit --pixels apart from the default value in config, which the
        // lx9 ignores.
        if (pixelsGiven) return UsageError("--pixels does not apply to lx9 (it has 2048 pixels)");
        lxsim::Lx9Config lx9;
        if (name != nullptr) lx9.name = name;
        if (serial != nullptr) lx9.serial = serial;
        // --seed was parsed into the lx5 configuration, so it is copied across for the lx9.
        lx9.seed = config.seed;
        device = std::make_unique<lxsim::Lx9Device>(lx9);
    } else {
        return UsageError("model " + model + " is not emulated (lx5 or lx9)");
    }

    // Value-initialised, so sa_flags is zero. SIGINT, SIGTERM and SIGHUP all set g_stop, which the
    // serve loop watches, and none of them end the process outright.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    lxsim::PtyTransport transport;
    std::string error;
    // CreateLink runs only after Open succeeded and only when --link was given. Either failure
    // leaves its text in `error` and exits with status 1.
    if (!transport.Open(error) || (!link.empty() && !transport.CreateLink(link, error))) {
        std::cerr << "lxsim: " << error << "\n";
        return 1;
    }
    // endl flushes, so a parent process reading this output gets the path before serving begins;
    // it is the symlink when one was made.
    std::cout << (link.empty() ? transport.slavePath() : link) << std::endl;

    // Returns when g_stop is set or, with --exit-after, once the requested number of spectra has
    // been sent; either way the exit status is 0.
    transport.Serve(*device, serve, g_stop, std::cerr);
    return 0;
}
