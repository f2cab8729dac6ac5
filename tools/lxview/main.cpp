// lxview: serves the live spectra of one or more sensors (or the emulator)
// to a browser.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station/lxview_names.h"
#include "lxview/browser_handoff.h"
#include "lxview/loopback.h"
#include "lxview/options.h"
#include "lxview/port_sensor.h"
#include "lxview/server.h"
#include "lxview/station.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

void Say(const std::string& text) { std::fprintf(stderr, "lxview: %s\n", text.c_str()); }

struct Found {
    std::string port;
    lxcapture::Model model;
};

// Every listed port that is not in use, asked which sensor is on it.
std::vector<Found> ProbeAll(int baud) {
    std::vector<Found> found;
    for (const lxcapture::ListedPort& listed : lxcapture::ListPorts()) {
        const lxcapture::ProbeResult result = lxcapture::Probe(listed.port, baud);
        Say(lxcapture::ProbeLine(listed.port, result));
        if (result.kind == lxcapture::ProbeResult::Kind::Found) found.push_back({listed.port, result.model});
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lxview;
    const ParsedOptions parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::fprintf(stderr, "lxview: %s\nTry 'lxview --help' for the options.\n", parsed.error.c_str());
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A browser started with --open is not waited for.
    signal(SIGCHLD, SIG_DFL);

    lxcapture::Emulator emulator;
    std::vector<Found> sensors;
    std::string error;
    if (options.sim) {
        const std::string program =
            options.lxsimPath.empty() ? lxcapture::Emulator::BesideThisProgram() : options.lxsimPath;
        if (!emulator.Start(program, options.model, options.baud, error)) {
            Say(error);
            return 1;
        }
        sensors.push_back({emulator.port(), options.model});
    } else if (options.probe) {
        sensors = ProbeAll(options.baud);
        if (sensors.empty()) {
            Say("no sensor found");
            return 3;
        }
    } else {
        for (const std::string& port : options.ports) sensors.push_back({port, options.model});
    }

    std::atomic<bool> stopping{false};
    Notifier notifier;
    std::vector<std::unique_ptr<Station>> stations;
    std::vector<Station*> served;
    Settings initial;
    initial.exposure = options.exposure;
    for (const Found& found : sensors) {
        const int id = static_cast<int>(stations.size());
        auto connect = [found, baud = options.baud, &stopping](std::string& why) {
            return OpenPortSensor(found.port, found.model, baud, stopping, why);
        };
        stations.push_back(std::make_unique<Station>(id, found.port, connect, initial, notifier));
        served.push_back(stations.back().get());
    }

    // The address as written decides: a name that merely resolves to the
    // loopback still needs the token.
    const bool loopback = IsLoopbackAddress(options.listen);
    Access access(loopback ? std::string() : Access::NewToken());
    Server server(served, access, notifier);
    const int port = server.Bind(options.listen, options.httpPort, error);
    if (port < 0) {
        Say(error);
        return 1;
    }
    for (auto& station : stations) station->Start();
    std::thread serving([&] { server.Serve(); });

    const std::string host =
        options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
    std::string url = "http://" + host + ":" + std::to_string(port) + "/";
    if (!loopback) url += "?token=" + access.token();
    for (const Found& found : sensors) Say(std::string(lxcapture::ModelName(found.model)) + " on " + found.port);
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    BrowserHandoff handoff;
    if (options.open && !handoff.Open(url, !loopback, error)) Say(error + "; open " + url + " yourself");

    while (!g_interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Ends within moments whatever the pages and the sensors do: the serial
    // lines fail every read and write from now on, each station's driver
    // call is cancelled, the server drops its connections. Only if that
    // ever failed does the last resort end the process.
    stopping = true;
    std::thread lastResort([] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::fputs("lxview: did not stop within 3 s\n", stderr);
        std::fflush(stdout);
        ::_exit(1);
    });
    lastResort.detach();
    for (auto& station : stations) station->RequestStop();
    server.Stop();
    serving.join();
    for (auto& station : stations) station->Stop();
    emulator.Stop();
    handoff.Remove();
    return 0;
}
