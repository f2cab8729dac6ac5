// --probe: which of the machine's serial ports has a sensor on it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lxcapture/options.h"

namespace lxview {

struct Found {
    std::string port;
    lxcapture::Model model;
};

// Asks every listed port that is not in use, first for an LX5 identity, then
// for an LX9's; writes those queries to each port. `log` gets one line per
// port.
std::vector<Found> Probe(int baud, const std::function<void(const std::string&)>& log);

}  // namespace lxview
