// A sensor on a serial port as a station drives it: lxcapture's line and
// driver handles, with a failure of the port recorded instead of ending
// the program.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lxview/station.h"

namespace lxview {

// Opens `port` at `baud` for a sensor of `model`; null with `why` set when
// the port cannot be opened. Init() is left to the caller. `stop` makes
// every read and write fail fast (the program is stopping).
std::unique_ptr<SensorLink> OpenPortSensor(const std::string& port, lxcapture::Model model, int baud,
                                           const std::atomic<bool>& stop, std::string& why);

}  // namespace lxview
