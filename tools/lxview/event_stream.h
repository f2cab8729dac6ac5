// What one page's event stream (GET /api/events) sends: a "status" event
// whenever the sensors' state changed, and the newest frame of each sensor
// that this page has not had yet; frames published in between are skipped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lxview/http_exchange.h"
#include "lxview/station.h"

namespace lxview {

class EventStream final : public HttpStreamSource {
public:
    // Holds one count of `open` (the caller counted it) and gives it back
    // when destroyed.
    EventStream(std::vector<Station*> stations, Notifier& notifier, std::atomic<int>& open);
    ~EventStream() override;
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    void Watch(std::function<void()> wake) override;
    std::string Next() override;
    // A comment line, padded (see http_limits.h).
    std::string KeepAlive() override;

private:
    std::vector<Station*> stations_;
    Notifier& notifier_;
    std::atomic<int>& open_;
    int listener_ = 0;
    std::vector<std::uint64_t> sent_;
    std::vector<std::uint64_t> versions_;
    std::chrono::steady_clock::time_point statusAt_{};
    std::string status_;
};

// The "status" list: every sensor without its wavelengths.
std::string StatusText(const std::vector<Station*>& stations);

}  // namespace lxview
