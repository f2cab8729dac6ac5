// The soak through the programs: lxcapture (both models) or lx5test (LX5),
// run again and again against one emulator with stamped spectra and faults
// on, each run's exit status, output and wall time checked.
#pragma once

#include <filesystem>
#include <string>

#include "soak_support.h"

namespace soak {

// Runs `o.through` against the emulator of `model` ("lx5" or "lx9") until it
// has asked for `spectra` spectra; prints the figures. False when a check
// failed or the emulator could not start.
bool RunToolPhase(const Options& o, const std::filesystem::path& dir, const std::string& model, long spectra);

}  // namespace soak
