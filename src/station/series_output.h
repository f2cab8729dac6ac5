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

#include "station/capture.h"

namespace lxstation {

struct SeriesEntry {
    int index = 0;            // from 1
    std::string timeUtc;      // ISO 8601, UTC, milliseconds: 2024-05-01T12:34:56.789Z
    double monotonicS = 0.0;  // seconds since the run's first spectrum began, steady clock
    bool saturated = false;
    const std::vector<double>* values = nullptr;
    const std::vector<double>* bands = nullptr;  // one per capture.bandColumns, between the flags and the values
};

// What the layer was doing when the line went: a spectrum (its scan is
// taken again in full), the exposure search's own call (the search runs
// again), or one of the scans that check the exposure it found (the search
// goes on with that scan again).
enum class GapDuring { Spectrum, Search, SearchCheck };

// A hole in a series. Either a stretch without the line (reconnecting): lost
// at one time, back at the other, during `during`; `index` the spectrum of a
// series that was being taken (0: a lone spectrum, or the exposure search).
// Or a spectrum given up once its retries were spent: `index` is missing
// from the series, for `reason`.
struct Gap {
    int index = 0;
    std::string lostUtc;  // as UtcTimestampMs; for a spectrum given up, when it was
    std::string backUtc;  // empty for a spectrum given up
    std::string reason;   // a spectrum given up: why ("no reply (3 requests in 20.0 s)")
    GapDuring during = GapDuring::Spectrum;
    bool GivenUp() const { return backUtc.empty(); }
};

// "gap: line lost at T1, back at T2; spectrum 121 taken after the gap" (a
// lone spectrum: "...; the spectrum taken after the gap"; the exposure
// search: "...; the exposure search run again after the gap", or "...; the
// exposure search went on after the gap" when it was checking its
// exposure), or "gap: spectrum 120 given up at T: REASON".
std::string GapNote(const Gap& gap);
// "partial: interrupted after 37 spectra", or for a series that a failure
// ended (empty `failure`: interrupted) "partial: stopped after 2 spectra:
// FAILURE".
std::string PartialNote(int spectra, const std::string& failure = {});

// 2024-05-01T12:34:56.789Z for `when`.
std::string UtcTimestampMs(std::chrono::system_clock::time_point when);

// Comment lines as in the pixel-wise CSV, then
//   index,time_utc,monotonic_s,saturated,339.945,341.290,...
// (the column names of the values are the pixels' wavelengths in nm, or the
// output axis's points), with the bands' columns before the values:
//   index,time_utc,monotonic_s,saturated,integral_500-600_nm,339.945,...
void WriteSeriesCsvHeader(std::ostream& out, const Capture& capture);
//   3,2024-05-01T12:34:56.789Z,2.001,0,812,809,...
void WriteSeriesCsvRow(std::ostream& out, const SeriesEntry& entry, int decimals);
// "# " and GapNote / PartialNote, as a line between the rows.
void WriteSeriesCsvGap(std::ostream& out, const Gap& gap);
void WriteSeriesCsvPartial(std::ostream& out, int spectra, const std::string& failure = {});

// {"device":"LX5 00012345", ... the header of every file (file_header.h) ...,
//  "quantity":"absorbance","wavelengths_nm":[...]}
// (on another axis or a grid "raman_shift_cm-1":[...] names the points; with
// bands "bands":["integral_500-600_nm",...] names the rows' "bands")
void WriteSeriesJsonHeader(std::ostream& out, const Capture& capture);
// {"index":3,"time_utc":"...","monotonic_s":2.001,"saturated":false,"values":[...]}
// (with bands: "bands":[...] before "values"; a missing value is null)
void WriteSeriesJsonRow(std::ostream& out, const SeriesEntry& entry, int decimals);
// {"gap":{"index":121,"lost_utc":"...","back_utc":"..."}}, or for a spectrum
// given up {"gap":{"index":120,"given_up_utc":"...","reason":"..."}}
void WriteSeriesJsonGap(std::ostream& out, const Gap& gap);
// {"partial":{"reason":"interrupted","spectra":37}}
// (for a failure the reason is its text: {"partial":{"reason":"...","spectra":2}})
void WriteSeriesJsonPartial(std::ostream& out, int spectra, const std::string& failure = {});

}  // namespace lxstation
