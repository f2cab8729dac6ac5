/*
 * Start-up helpers shared by the command-line front ends: detecting a help option and, outside
 * Windows, routing stop signals to one handler.
 */
#include "station/front_end.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace lxstation {

bool HelpAsked(const std::vector<std::string>& args) {
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h") return true;
    return false;
}

#ifndef _WIN32
void InstallStopSignals(void (*handler)(int)) {
    // Value-initialised, so sa_flags is zero.
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}
#endif

}  // namespace lxstation
