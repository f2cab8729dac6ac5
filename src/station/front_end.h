// What the command-line front ends (lxcapture, lxview) do the same way at
// their start: the help option and the signals that stop them.
#pragma once

#include <string>
#include <vector>

namespace lxstation {

// True when --help or -h stands anywhere in `args`: the usage is shown
// whatever else is given, even options that would be refused.
bool HelpAsked(const std::vector<std::string>& args);

// The start of a front end's ParseArguments: when help is asked, marks
// `parsed` (a front end's ParsedOptions: `ok` and `options.help`) as a
// successful parse that asks for the usage, and returns true.
template <typename Parsed>
bool AnswerHelp(const std::vector<std::string>& args, Parsed& parsed) {
    if (!HelpAsked(args)) return false;
    parsed.options.help = true;
    parsed.ok = true;
    return true;
}

#ifndef _WIN32
// Sends SIGINT, SIGTERM and SIGHUP to `handler`: each stops a front end as
// Ctrl-C does (a terminal closed, a service manager stopping it).
void InstallStopSignals(void (*handler)(int));
#endif

}  // namespace lxstation
