/*
 * Runs a series on its own thread. Start swaps in the caller's event handler and keeps the old
 * one, which Stop puts back after the join.
 */
#include "station/stream.h"

namespace lxstation {

bool Stream::Start(const SeriesPlan& plan, Station::EventHandler handler) {
    if (thread_.joinable() || !station_.IsOpen()) return false;
    finished_.store(false);
    result_ = SeriesResult{};
    saved_ = station_.GetEventHandler();
    station_.SetEventHandler(std::move(handler));
    thread_ = std::thread([this, plan] {
        Capture capture = station_.Header(true);
        result_ = RunSeries(station_, plan, capture);
        finished_.store(true);
    });
    return true;
}

void Stream::Stop() {
    if (!thread_.joinable()) return;
    station_.Cancel();
    thread_.join();
    // The cancel is cleared only after the join, so the series keeps seeing it until its thread
    // has ended.
    station_.ResetCancel();
    station_.SetEventHandler(saved_);
}

}  // namespace lxstation
