// One spectrum as the layer delivers it, and the events a front end hears
// while the layer works: spectra, retries, gaps and what it is doing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lx_sensor_types.h"
#include "lxspectra.h"

namespace lxstation {

struct Gap;  // series_output.h

struct Spectrum {
    int index = 0;                              // in a series, from 1; 0 for a lone acquisition
    std::vector<std::uint16_t> raw;             // the last scan's counts, as the device sent them
    std::vector<double> counts;                 // the mean of the scans, boxcar-smoothed
    std::vector<double> values;                 // in the mode: counts less the dark, or the ratio
    int scans = 0;                              // scans averaged
    int saturatedScans = 0;                     // scans with a pixel at full scale
    int saturatedPixels = 0;                    // the most such pixels in one scan
    int ruledPixels = 0;                        // pixels without a ratio of their own (LXSRatio)
    std::vector<LXSPeak> peaks;                 // of `values`, by FindPeaks, pixels counted from 1
    std::chrono::system_clock::time_point utc;  // when its first scan began (the attempt that delivered it)
    std::uint64_t monotonicMs = 0;              // the same moment on the layer's clock
    int attempts = 0;                           // driver calls it took: one per scan, plus every retry
    // On the output axis other than per-pixel wavelengths (the axis, a grid),
    // the values as written; empty: `values` are.
    std::vector<double> shown;
    std::vector<double> bands;  // each band's integral or mean, as the output axis asks
    bool Saturated() const { return saturatedScans > 0; }
    const std::vector<double>& Shown() const { return shown.empty() ? values : shown; }
};

enum class EventKind {
    Spectrum,  // a spectrum was delivered (`spectrum`)
    Retry,     // a failed call is made again: `attempt` failed, for `text` (`status`)
    Gap,       // the line was lost and is back, or a spectrum was given up (`text`: the gap's note)
    State,     // what the layer does now (`state`)
    Warning,   // something a person should know (`text`)
};

enum class State {
    Opening,       // querying the sensor
    Searching,     // the exposure search
    Acquiring,     // spectrum `index`, scan `scan` of `scans`
    Waiting,       // for spectrum `index`'s slot in a series
    Reconnecting,  // the line failed (`text`): waiting for it to come back
    Idle,          // a series or stream ended
};

const char* StateName(State state);

struct Event {
    EventKind kind = EventKind::State;
    State state = State::Idle;
    int index = 0;  // the spectrum concerned (0: start-up, the exposure search, or a lone spectrum)
    int scan = 0;   // State::Acquiring: the scan (from 1) of `scans`
    int scans = 0;
    int attempt = 0;  // Retry: the attempt that failed, from 1
    std::int32_t status = LX_OK;
    std::string text;
    const Spectrum* spectrum = nullptr;  // Spectrum: valid during the callback
    const Gap* gap = nullptr;            // Gap: valid during the callback
};

}  // namespace lxstation
