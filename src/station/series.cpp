/*
 * Runs a series of spectra on a station. It opens the requested files and wraps the station's
 * event handler so that reconnection gaps reach the files and the capture's notes. It then takes
 * spectra on a schedule counted from the first tick, writing each as a row. A retriable failure
 * becomes a gap, while a cancel, a file error or any other failure ends the loop. The files are
 * then marked or removed, and the caller's handler is restored.
 */
#include "station/series.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "files/hdf5_series.h"
#include "station/file_outputs.h"
#include "station/series_output.h"

namespace lxstation {
namespace {

// Longest sleep between two looks at a cancel while waiting for a slot.
constexpr std::uint64_t LOOK_EVERY_MS = 20;

// Gives three significant digits: 0.25 gives "0.25" and 1234.5 gives "1.23e+03".
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", seconds);
    return text;
}

// Owns the series' CSV, JSON Lines and HDF5 outputs. A file whose path is empty is never opened,
// and every write checks whether its file is open, so callers need not know which files were asked
// for.
class SeriesFiles {
public:
    // Opens CSV, then JSON, then HDF5, stopping at the first failure. The HDF5 writer supplies its
    // own error text, which gets the path put in front.
    bool Open(const SeriesPlan& plan, const Station& station, const Capture& capture, std::string& error) {
        if (!OpenOne(csv_, plan.seriesCsvPath, capture, &WriteSeriesCsvHeader, error) ||
            !OpenOne(json_, plan.jsonlPath, capture, &WriteSeriesJsonHeader, error))
            return false;
        if (plan.hdf5Path.empty()) return true;
        if (hdf5_.Create(plan.hdf5Path, FileMetadata(station, std::chrono::system_clock::now()), capture.wavelengths,
                         error))
            return true;
        error = "cannot write " + plan.hdf5Path + ": " + error;
        return false;
    }
    void Row(const SeriesEntry& entry, int decimals, std::chrono::system_clock::time_point utc) {
        if (csv_.is_open()) WriteSeriesCsvRow(csv_, entry, decimals);
        if (json_.is_open()) WriteSeriesJsonRow(json_, entry, decimals);
        // A failed HDF5 append closes the writer. The error kept in hdf5Error_ makes Good false,
        // which ends the series after this row.
        if (hdf5_.isOpen() && entry.values != nullptr && !hdf5_.Append(*entry.values, utc, hdf5Error_))
            hdf5_.Close(ignored_);
    }
    void Gap(const lxstation::Gap& gap) {
        if (csv_.is_open()) WriteSeriesCsvGap(csv_, gap);
        if (json_.is_open()) WriteSeriesJsonGap(json_, gap);
        // HDF5 records the spectra given up; a stretch without the line
        // shows in the spectra's times.
        if (hdf5_.isOpen() && gap.GivenUp()) hdf5_.AppendGap(std::chrono::system_clock::now(), gap.reason, hdf5Error_);
    }
    void Partial(int taken, const std::string& failure) {
        if (csv_.is_open()) WriteSeriesCsvPartial(csv_, taken, failure);
        if (json_.is_open()) WriteSeriesJsonPartial(json_, taken, failure);
    }
    bool Any() const { return csv_.is_open() || json_.is_open() || hdf5_.isOpen(); }
    // A stream that is open but has failed, or any recorded HDF5 error, makes the files bad. Files
    // never opened count as good.
    bool Good() const { return (!csv_.is_open() || csv_) && (!json_.is_open() || json_) && hdf5Error_.empty(); }
    const std::string& Hdf5Error() const { return hdf5Error_; }
    void Discard(const SeriesPlan& plan) {
        csv_.close();
        json_.close();
        hdf5_.Close(ignored_);
        for (const std::string& path : {plan.seriesCsvPath, plan.jsonlPath, plan.hdf5Path})
            if (!path.empty()) std::remove(path.c_str());
    }

private:
    static bool OpenOne(std::ofstream& file, const std::string& path, const Capture& capture,
                        void (*header)(std::ostream&, const Capture&), std::string& error) {
        if (path.empty()) return true;
        // trunc replaces any earlier file at the path. The header is written only when the open
        // succeeded, and errno names whichever step failed.
        file.open(path, std::ios::binary | std::ios::trunc);
        if (file) header(file, capture);
        if (file) return true;
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ofstream csv_, json_;
    lxfiles::Hdf5SeriesWriter hdf5_;  // closed by its destructor when the series ends
    std::string hdf5Error_, ignored_;
};

}  // namespace

SeriesResult RunSeries(Station& station, const SeriesPlan& plan, Capture& capture) {
    SeriesResult result;
    SeriesFiles files;
    lx::Clock& clock = station.Clock();
    const Station::EventHandler outer = station.GetEventHandler();
    // The files are opened before the handler is replaced, so this early return leaves the
    // station's handler untouched.
    if (!files.Open(plan, station, capture, result.fileError)) {
        result.failed = true;
        // Ended all the same: a stream's last event says so.
        if (outer) {
            Event idle;
            idle.state = State::Idle;
            outer(idle);
        }
        return result;
    }
    // A line lost and back during the series is a gap of the series: the
    // station reports it, the files record it.
    station.SetEventHandler([&](const Event& event) {
        if (event.kind == EventKind::Gap && event.gap != nullptr) {
            capture.notes.push_back(GapNote(*event.gap));
            files.Gap(*event.gap);
        }
        if (outer) outer(event);
    });
    // emit goes straight to the caller's handler, bypassing the wrapper. Given-up gaps emitted
    // below, which are already recorded, are therefore not recorded twice.
    auto emit = [&](const Event& event) {
        if (outer) outer(event);
    };

    const std::uint64_t start = clock.TickMs();
    const auto sinceStart = [&](std::uint64_t t) { return static_cast<double>(t - start) / 1000.0; };
    std::uint64_t previousBegan = 0;
    bool warnedInterval = false;
    Spectrum spectrum;  // one for every spectrum: its arrays keep their room
    for (int n = 1; n <= plan.count; ++n) {
        if (n > 1 && plan.intervalS > 0) {
            // Each due time counts from the start, not from the previous spectrum, so delays do
            // not add up. With intervalS 0.5, spectrum 3 is due at start + 1000 ms; the + 0.5
            // rounds to the nearest millisecond.
            const auto due = start + static_cast<std::uint64_t>(plan.intervalS * (n - 1) * 1000.0 + 0.5);
            if (clock.TickMs() < due) {
                Event waiting;
                waiting.state = State::Waiting;
                waiting.index = n;
                emit(waiting);
            }
            // Sleeps at most LOOK_EVERY_MS at a time, so a cancel is seen within about 20 ms.
            while (!station.CancelRequested()) {
                const std::uint64_t now = clock.TickMs();
                if (now >= due) break;
                clock.SleepMs(static_cast<std::uint32_t>(std::min(due - now, LOOK_EVERY_MS)));
            }
        }
        if (station.CancelRequested()) {
            result.interrupted = true;
            break;
        }
        // No spectrum starts once durationS seconds have passed since the loop began. One already
        // begun is finished.
        if (plan.durationS > 0 && sinceStart(clock.TickMs()) >= plan.durationS) break;
        Failure why;
        if (!station.Acquire(spectrum, why, n)) {
            if (why.status == LX_CANCELLED || station.CancelRequested()) {
                result.interrupted = true;
                break;
            }
            // Only a spectrum whose retries were spent is given up; a line
            // that stays away, another sensor, a refused setting end the series.
            if (plan.stopOnFailure || !Retriable(why.status)) {
                result.failed = true;
                result.failedIndex = n;
                result.why = why;
                break;
            }
            // backUtc is left empty, and that is what makes this a given-up gap.
            Gap gap{n, UtcTimestampMs(std::chrono::system_clock::now()), {}, why.reason};
            capture.notes.push_back(GapNote(gap));
            files.Gap(gap);
            ++result.givenUp;
            Event event;
            event.kind = EventKind::Gap;
            event.index = n;
            event.status = why.status;
            event.text = GapNote(gap);
            // event.gap points at a local that lives only until the continue, so handlers must
            // copy what they need.
            event.gap = &gap;
            emit(event);
            continue;
        }
        // Warns once when the start-to-start time exceeds the interval by more than 10 % plus 10
        // ms. For intervalS 2.0 the limit is 2210 ms.
        if (plan.intervalS > 0 && n > 1 && !warnedInterval &&
            spectrum.monotonicMs - previousBegan > static_cast<std::uint64_t>(plan.intervalS * 1100.0 + 10.0)) {
            warnedInterval = true;
            Event warning;
            warning.kind = EventKind::Warning;
            warning.index = n;
            warning.text = "the interval of " + Seconds(plan.intervalS) + " s cannot be kept: spectrum " +
                           std::to_string(n) + " began " +
                           Seconds(static_cast<double>(spectrum.monotonicMs - previousBegan) / 1000.0) +
                           " s after spectrum " + std::to_string(n - 1) + " (the files hold the actual times)";
            emit(warning);
        }
        previousBegan = spectrum.monotonicMs;
        if (spectrum.Saturated()) ++result.saturatedSpectra;
        result.ruledPixels = std::max(result.ruledPixels, spectrum.ruledPixels);
        // The time as text only for the files that write it.
        const SeriesEntry entry{n,
                                files.Any() ? UtcTimestampMs(spectrum.utc) : std::string(),
                                sinceStart(spectrum.monotonicMs),
                                spectrum.Saturated(),
                                &spectrum.Shown(),
                                &spectrum.bands};
        // firstUtc comes from the first spectrum delivered, which is not spectrum 1 when that one
        // was given up.
        if (result.taken == 0) result.firstUtc = spectrum.utc;
        files.Row(entry, capture.decimals, spectrum.utc);
        if (!files.Good()) {
            // An HDF5 error carries its own text. Otherwise a CSV or JSON stream failed, and errno
            // is reported.
            result.fileError = files.Hdf5Error().empty()
                                   ? "cannot write the time series: " + std::string(std::strerror(errno))
                                   : "cannot write the HDF5 series: " + files.Hdf5Error();
            result.failed = true;
            result.failedIndex = n;
            break;
        }
        Event event;
        event.kind = EventKind::Spectrum;
        event.index = n;
        // The event points at the reused spectrum, which the next acquisition overwrites, so
        // handlers must copy during the call.
        event.spectrum = &spectrum;
        emit(event);
        if (plan.keepSpectra) capture.series.push_back(spectrum.Shown());
        ++result.taken;
    }
    // A cancelled run ends with the files removed or marked partial. A failure other than a file
    // error marks them with its reason. A file error or a completed run adds nothing.
    if (result.interrupted && plan.discardPartial) {
        files.Discard(plan);
    } else if (result.interrupted) {
        files.Partial(result.taken, {});
    } else if (result.failed && result.fileError.empty()) {
        // What was taken stays, marked as ended by the failure.
        files.Partial(result.taken, result.why.reason);
    }
    station.SetEventHandler(outer);
    Event idle;
    idle.state = State::Idle;
    emit(idle);
    return result;
}

}  // namespace lxstation
