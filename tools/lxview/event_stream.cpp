/*
 * Builds the text of one Server-Sent Events stream that follows a set of stations. Next is called
 * after each wake-up from the Notifier and returns a "status" event when the stations' joint
 * status text changed, plus one "spectrum" event for each station with a frame newer than the last
 * one sent; it returns empty when there is nothing new. KeepAlive gives a fixed-size comment line.
 * The shared `open` counter is decremented when a stream is destroyed.
 */
#include "lxview/event_stream.h"

#include "lxview/http_limits.h"

namespace lxview {

std::string StatusText(const std::vector<Station*>& stations) {
    nlohmann::json all = nlohmann::json::array();
    for (const Station* s : stations) all.push_back(s->Describe(false));
    // Bytes that are not valid UTF-8 are replaced instead of throwing.
    return all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

EventStream::EventStream(std::vector<Station*> stations, Notifier& notifier, std::atomic<int>& open)
    : stations_(std::move(stations)),
      notifier_(notifier),
      open_(open),
      sent_(stations_.size(), 0),
      versions_(stations_.size(), ~std::uint64_t{0}) {}

EventStream::~EventStream() {
    if (listener_ != 0) notifier_.Unlisten(listener_);
    --open_;
}

void EventStream::Watch(std::function<void()> wake) {
    // Replaces any earlier listener, so one stream never holds two.
    if (listener_ != 0) notifier_.Unlisten(listener_);
    listener_ = notifier_.Listen(std::move(wake));
}

std::string EventStream::Next() {
    std::string out;
    // The status is written out when a station says it changed, and looked
    // at now and then for what time alone changes (a sensor fell silent):
    // not for every frame.
    bool changed = false;
    for (std::size_t i = 0; i < stations_.size(); ++i) {
        const std::uint64_t version = stations_[i]->statusVersion();
        changed = changed || version != versions_[i];
        versions_[i] = version;
    }
    const auto now = std::chrono::steady_clock::now();
    // The status is rebuilt when a version moved or STREAM_POLL_TIME has passed, and sent only
    // when its text differs from the last one sent.
    if (changed || now - statusAt_ >= http_limits::STREAM_POLL_TIME) {
        statusAt_ = now;
        std::string status = StatusText(stations_);
        if (status != status_) {
            out += "event: status\ndata: " + status + "\n\n";
            status_ = std::move(status);
        }
    }
    for (std::size_t i = 0; i < stations_.size(); ++i) {
        std::uint64_t number = 0;
        const auto frame = stations_[i]->Latest(number);
        // A station without a frame, or whose latest number was already sent, adds nothing.
        if (!frame || number == sent_[i]) continue;
        out += "event: spectrum\ndata: " + *frame + "\n\n";
        sent_[i] = number;
    }
    return out;
}

std::string EventStream::KeepAlive() {
    std::string line = ": keep-alive";
    // A line starting with ':' is a comment that SSE clients ignore; padding to the limit minus 2
    // and adding "\n\n" makes it exactly STREAM_KEEP_ALIVE_BYTES long.
    line.resize(http_limits::STREAM_KEEP_ALIVE_BYTES - 2, ' ');
    return line + "\n\n";
}

}  // namespace lxview
