// lxsim: an LX5 or LX9 sensor on a pseudo-terminal, for running the console
// tool, the drivers and the tests without hardware.
#include <signal.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "lx_version.h"
#include "lxsim/link_lock.h"
#include "lxsim/options.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    const lxsim::ParsedOptions parsed = lxsim::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::cerr << "lxsim: " << parsed.error << "\n" << lxsim::UsageText();
        return 2;
    }
    const lxsim::Options& options = parsed.options;
    if (options.help) {
        std::cout << lxsim::UsageText();
        return 0;
    }
    if (options.version) {
        std::cout << "lxsim " LXSENSORS_VERSION "\n";
        return 0;
    }
    const std::string& link = options.link;
    const std::unique_ptr<lxsim::Device> device = lxsim::MakeDevice(options.emulator);

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // The path printed again when the port returns must not end us when
    // whoever started us read the first line and closed the pipe.
    std::signal(SIGPIPE, SIG_IGN);

    // Held until we end, after the transport has removed the link.
    lxsim::LinkLock lock;
    if (!link.empty()) {
        std::string refused;
        if (!lock.Take(link, refused)) {
            std::cerr << "lxsim: " << refused << "\n";
            return 2;
        }
    }

    lxsim::PtyTransport transport;
    std::string error;
    if (!transport.Open(error) || (!link.empty() && !transport.CreateLink(link, error))) {
        std::cerr << "lxsim: " << error << "\n";
        return 1;
    }
    std::cout << (link.empty() ? transport.slavePath() : link) << std::endl;

    const lxsim::FaultConfig& faults = options.emulator.faults;
    lxsim::FaultInjector injector(*device, options.emulator.protocol, faults);
    transport.Serve(faults.Any() ? static_cast<lxsim::Device&>(injector) : *device, options.serve, g_stop, std::cerr,
                    std::cout);

    if (faults.Any()) std::cerr << "lxsim: faults injected: " << injector.Summary() << std::endl;
    if (!options.faultReport.empty()) {
        std::ofstream out(options.faultReport, std::ios::trunc);
        out << injector.Report();
        if (!out.flush()) {
            std::cerr << "lxsim: cannot write " << options.faultReport << "\n";
            return 1;
        }
    }
    return 0;
}
