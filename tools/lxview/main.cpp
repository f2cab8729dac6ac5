// lxview: serves the live spectra of one or more sensors (or the emulator)
// to a browser.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lxview/browser_handoff.h"
#include "lxview/loopback.h"
#include "lxview/options.h"
#include "lxview/port_sensor.h"
#include "station/front_end.h"
#include "lxview/server.h"
#include "lxview/station.h"
#include "station/probe.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

#ifdef _WIN32
// Set once main has stopped everything, for a console that is closing.
HANDLE g_stopped = nullptr;

// Ctrl-C, Ctrl-Break, the console window closed, the user logging off or
// the system shutting down: each ends lxview as Ctrl-C does. Windows ends
// the process once this returns from a close, so it waits (a few seconds at
// most, less than Windows allows) until main has stopped the sensors.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    g_interrupted = 1;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_stopped, 4000);
    return TRUE;
}

void InstallInterruptHandlers() {
    g_stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void Stopped() {
    if (g_stopped != nullptr) SetEvent(g_stopped);
}
#else
void OnInterrupt(int) { g_interrupted = 1; }

void InstallInterruptHandlers() {
    lxstation::InstallStopSignals(OnInterrupt);
    signal(SIGPIPE, SIG_IGN);
    // A browser started with --open is not waited for.
    signal(SIGCHLD, SIG_DFL);
}

void Stopped() {}
#endif

void Say(const std::string& text) { std::fprintf(stderr, "lxview: %s\n", text.c_str()); }

// A sensor to show: its port (or the emulator), and its model when known
// (otherwise the layer finds it by probing when the station opens it).
struct Found {
    std::string port;
    bool modelGiven;
    lxstation::Model model;
    bool emulator = false;
};

// Every listed port that is not in use, asked which sensor is on it.
std::vector<Found> ProbeAll(const lxview::Options& options) {
    std::vector<Found> found;
    for (const lxstation::ListedPort& listed : lxstation::ListPorts()) {
        const lxstation::ProbeResult result =
            lxstation::Probe(listed.port, options.baud, options.modelGiven ? &options.model : nullptr,
                             [] { return g_interrupted != 0; });
        Say(lxstation::ProbeLine(listed.port, result));
        if (result.kind == lxstation::ProbeResult::Kind::Found) found.push_back({listed.port, true, result.model});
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
    InstallInterruptHandlers();

    std::vector<Found> sensors;
    std::string error;
    if (options.sim) {
        sensors.push_back({"the emulator", true, options.model, true});
    } else if (options.probe) {
        sensors = ProbeAll(options);
        if (sensors.empty()) {
            Say("no sensor found");
            return 3;
        }
    } else {
        for (const std::string& port : options.ports) sensors.push_back({port, options.modelGiven, options.model});
    }

    std::atomic<bool> stopping{false};
    Notifier notifier;
    std::vector<std::unique_ptr<Station>> stations;
    std::vector<Station*> served;
    Settings initial;
    initial.exposure = options.exposure;
    for (const Found& found : sensors) {
        const int id = static_cast<int>(stations.size());
        lxstation::OpenRequest request;
        request.port = found.port;
        request.modelGiven = found.modelGiven;
        request.model = found.model;
        request.baud = options.baud;
        const bool emulator = found.emulator;
        auto connect = [request, emulator, &options, &stopping](std::string& why) -> std::unique_ptr<SensorLink> {
            if (stopping) {
                why = "lxview is stopping";
                return nullptr;
            }
            return emulator ? OpenEmulatorSensor(options.emulator) : OpenPortSensor(request);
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
    for (const Found& found : sensors)
        Say(found.modelGiven ? std::string(lxstation::ModelName(found.model)) + " on " + found.port
                             : found.port + ": the model is found by probing");
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    BrowserHandoff handoff;
    if (options.open && !handoff.Open(url, !loopback, error)) Say(error + "; open " + url + " yourself");

    while (!g_interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Ends within moments whatever the pages and the sensors do: each
    // station's sensor is cancelled through the layer (the call under way
    // ends within about 50 ms, and every later one at once), no sensor is
    // opened any more, the server drops its connections.
    stopping = true;
    for (auto& station : stations) station->RequestStop();
    server.Stop();
    serving.join();
    for (auto& station : stations) station->Stop();
    handoff.Remove();
    Stopped();
    return 0;
}
