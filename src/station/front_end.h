// What the command-line front ends (lxcapture, lxview) do the same way at
// their start: the help option and the signals that stop them.
#pragma once

#include <string>
#include <vector>

namespace lxstation {

// True when --help or -h stands anywhere in `args`: the usage is shown
// whatever else is given, even options that would be refused.
bool HelpAsked(const std::vector<std::string>& args);

#ifndef _WIN32
// Sends SIGINT, SIGTERM and SIGHUP to `handler`: each stops a front end as
// Ctrl-C does (a terminal closed, a service manager stopping it).
void InstallStopSignals(void (*handler)(int));
#endif

}  // namespace lxstation
