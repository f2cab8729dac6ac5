// Continuous acquisition on the layer's own thread: a series (station.h,
// series.h) run in the background, every event handed to a callback on
// that thread.
#pragma once

#include <atomic>
#include <thread>

#include "station/series.h"
#include "station/station.h"

namespace lxstation {

class Stream {
public:
    explicit Stream(Station& station) : station_(station) {}
    ~Stream() { Stop(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Starts `plan` on a thread of its own; `handler` gets every event
    // there (spectra, retries, gaps, states; the last one State::Idle).
    // While it runs, nothing else may use the station but Cancel. False when
    // a stream already runs or the station is not open.
    bool Start(const SeriesPlan& plan, Station::EventHandler handler);
    // Cancels the series and waits for its thread (within the time a driver
    // call takes to end on a cancel, about 50 ms, plus the handler's time).
    // The station's cancel is reset after. Safe to repeat.
    void Stop();
    // The series has ended by itself (its count, duration or a failure).
    bool Finished() const { return finished_.load(); }
    bool Running() const { return thread_.joinable() && !finished_.load(); }
    // What the series came to; valid once Finished().
    const SeriesResult& Result() const { return result_; }

private:
    Station& station_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    SeriesResult result_;
    Station::EventHandler saved_;
};

}  // namespace lxstation
