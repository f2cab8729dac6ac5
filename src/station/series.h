// A series: spectra at an interval, for a duration or a count, written as
// they come to the time-series CSV and JSON Lines files. A spectrum given up
// once its retries are spent leaves a gap, recorded in the files, and the
// series goes on (unless it is to stop on a failure); a line lost and back
// (reconnecting) is recorded the same way.
#pragma once

#include <chrono>
#include <string>

#include "station/capture.h"
#include "station/failure.h"
#include "station/station.h"

namespace lxstation {

struct SeriesPlan {
    int count = 1;                // spectra at most
    double intervalS = 0.0;       // from the start of one spectrum to the next (0: at once)
    double durationS = 0.0;       // > 0: no spectrum starts this many seconds after the first
    bool stopOnFailure = false;   // a spectrum given up ends the series instead of leaving a gap
    bool keepSpectra = false;     // the values go into capture.series (the pixel-wise CSV, the plot)
    std::string seriesCsvPath;    // the wide CSV, a row per spectrum (empty: none)
    std::string jsonlPath;        // JSON Lines (empty: none)
    std::string hdf5Path;         // HDF5 in the NeXus layout, flushed after every spectrum (empty: none)
    bool discardPartial = false;  // cancelled: the series files are removed instead of marked partial
};

struct SeriesResult {
    int taken = 0;             // spectra delivered
    int givenUp = 0;           // spectra given up, each a gap
    int saturatedSpectra = 0;  // spectra with a scan at full scale
    int ruledPixels = 0;       // the most pixels without a ratio in one spectrum
    bool interrupted = false;  // cancelled: the spectra taken are all there is
    bool failed = false;       // a failure ended the series: spectrum failedIndex, for `why`
    int failedIndex = 0;
    Failure why;
    std::string fileError;                             // a series file could not be written: why (the series ended)
    std::chrono::system_clock::time_point firstUtc{};  // when the first spectrum taken began
};

// Runs `plan` on `station` at its settings. `capture` (station.Header(true),
// with whatever the caller adds) heads the files; the gaps are added to its
// notes, and the values of each spectrum to its series when kept. When
// cancelled the files end with the partial line (or are removed); when a
// failure ends the series, with the partial line that names it. Every spectrum is also an event
// (EventKind::Spectrum), every gap one (EventKind::Gap), and the series
// ends with State::Idle. Warns once (EventKind::Warning) when the interval
// cannot be kept.
SeriesResult RunSeries(Station& station, const SeriesPlan& plan, Capture& capture);

}  // namespace lxstation
