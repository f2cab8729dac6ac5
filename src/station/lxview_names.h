// The names lxview still takes from the time this code lived in lxcapture,
// for as long as lxview is not on the station's own interface. Nothing but
// lxview includes this header; it goes with lxview's last use of it.
#pragma once

#include "station/emulator_process.h"
#include "station/line.h"
#include "station/model.h"
#include "station/probe.h"
#include "station/processing.h"
#include "station/sensor.h"

namespace lxcapture {

using lxstation::Emulator;
using lxstation::ListedPort;
using lxstation::ListPorts;
using lxstation::Mode;
using lxstation::Model;
using lxstation::ModelName;
using lxstation::ModeName;
using lxstation::Probe;
using lxstation::ProbeLine;
using lxstation::ProbeResult;
using lxstation::Process;
using lxstation::ScanAverage;
using lxstation::Sensor;
using lxstation::SerialLine;
using lxstation::StoredSpectrum;

// The largest exposure of the layer's table (the same for both models).
inline const int kMaxExposure = lxstation::LimitsOf(lxstation::Model::Lx5).exposure.max;

}  // namespace lxcapture
