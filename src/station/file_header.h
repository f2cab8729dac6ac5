// The header every file the system writes starts with, whichever front end
// writes it and in whichever shape: which sensor, with which settings, when.
// One list of fields, rendered as "# key: value" comment lines (CSV, series
// CSV), as members of a JSON object (JSON Lines) and as one line of text
// (a plot's caption).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "station/capture.h"

namespace lxstation {

// The comment lines, in this order:
//   # device: LX5 00012345
//   # model: lx5
//   # serial number: 00012345
//   # exposure: 100 ms
//   # scans per spectrum: 4
//   # boxcar: 2                       (half-width in pixels; 0: none)
//   # dark: none                      (or what was subtracted: a file, "taken ...", with its exposure and scans)
//   # reference: none
//   # coefficients: a0=1.5e-09 a1=-0.00011 a2=1.345 a3=338.6 (wavelength of pixel i = a0*i^3 + a1*i^2 + a2*i + a3,
//   pixels counted from 1)
//   # date: 2024-05-01T12:00:00Z      (UTC)
// An exposure found by the exposure search says so after its unit.
void WriteHeaderComments(std::ostream& out, const Capture& capture);

// The same fields as JSON object members, without braces:
//   "device":"LX5 00012345","model":"lx5","serial_number":"00012345",
//   "exposure":100,"exposure_unit":"ms","scans_per_spectrum":4,"boxcar":2,
//   "dark":null,"reference":null,"coefficients":[1.5e-09,...],"date":"..."
std::string HeaderJsonMembers(const Capture& capture);

// The settings and every correction applied, for a caption, as parts:
// "exposure 100 ms", "4 scans per spectrum", "boxcar 2", "dark: dark.csv
// (exposure 100 ms, 4 scans)", "reference: ...", "nonlinearity: PATH",
// "response: PATH (relative irradiance)", "laser: 785 nm", "grid: ...",
// "2024-05-01T12:00:00Z" (boxcar and the corrections only when used).
std::vector<std::string> HeaderSummaryParts(const Capture& capture);

// The same parts on one line, separated by ", ".
std::string HeaderSummary(const Capture& capture);

}  // namespace lxstation
