// A time series as it is taken: one line per spectrum, written and flushed
// as soon as the spectrum is in, so that a run stopped halfway keeps what it
// got. Two shapes: a wide CSV (one row per spectrum, one column per pixel)
// and JSON Lines (a line naming the device and the wavelengths, then one
// object per spectrum).
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "lxcapture/capture.h"

namespace lxcapture {

struct SeriesEntry {
    int index = 0;            // from 1
    std::string timeUtc;      // ISO 8601, UTC, milliseconds: 2024-05-01T12:34:56.789Z
    double monotonicS = 0.0;  // seconds since the run's first spectrum began, steady clock
    bool saturated = false;
    const std::vector<double>* values = nullptr;
};

// 2024-05-01T12:34:56.789Z for `when`.
std::string UtcTimestampMs(std::chrono::system_clock::time_point when);

// Comment lines as in the pixel-wise CSV, then
//   index,time_utc,monotonic_s,saturated,339.945,341.290,...
// (the column names of the values are the pixels' wavelengths in nm).
void WriteSeriesCsvHeader(std::ostream& out, const Capture& capture);
//   3,2024-05-01T12:34:56.789Z,2.001,0,812,809,...
void WriteSeriesCsvRow(std::ostream& out, const SeriesEntry& entry, int decimals);

// {"device":"LX5 00012345","model":"lx5","exposure":150,"quantity":"absorbance","wavelengths_nm":[...]}
void WriteSeriesJsonHeader(std::ostream& out, const Capture& capture);
// {"index":3,"time_utc":"...","monotonic_s":2.001,"saturated":false,"values":[...]}
void WriteSeriesJsonRow(std::ostream& out, const SeriesEntry& entry, int decimals);

}  // namespace lxcapture
