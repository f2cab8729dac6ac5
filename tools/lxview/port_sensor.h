// A sensor on a serial port as a station drives it: the acquisition layer
// opens it (the model found by probing unless given), averages its scans,
// makes failed scans again, waits for it when its line is lost (taking back
// only the same sensor), and cancels.
#pragma once

#include <memory>

#include "emulator/config.h"
#include "lxview/station.h"
#include "station/station.h"

namespace lxview {

// The sensor `request` names, opened when the station calls Init(). The
// layer's own limits, retries, averaging, reconnect and axis hold.
std::unique_ptr<SensorLink> OpenPortSensor(const lxstation::OpenRequest& request);

// The emulator `config` describes, in this process (--sim). An emulated line
// that vanishes is waited for by the layer's reconnect, as long as lxview
// runs: the same emulator comes back when its options say, or never (a new
// one would be another line than the one asked for).
std::unique_ptr<SensorLink> OpenEmulatorSensor(const lxsim::EmulatorConfig& config);

}  // namespace lxview
