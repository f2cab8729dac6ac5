// The HTTP side: the embedded page, the control API, and the stream of
// spectra (Server-Sent Events at /api/events). Each open stream sends only
// the latest frame of each sensor when it can write; a slow or stuck page
// drops frames, never holds them, and never slows a station.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lxview/access.h"
#include "lxview/station.h"

namespace httplib {
class Server;
}

namespace lxview {

class Server {
public:
    Server(std::vector<Station*> stations, Access access, Notifier& notifier);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds `address`:`port` (0: any free port). Returns the port bound, or
    // -1 with `error` set.
    int Bind(const std::string& address, int port, std::string& error);
    // Serves until Stop(); call on a thread of its own.
    void Serve();
    void Stop();

    // Streams open now.
    int streams() const { return streams_.load(); }

    // Streams allowed at once; more are answered 503.
    static constexpr int kMaxStreams = 48;

private:
    void Routes();
    Station* Find(const std::string& id) const;

    std::vector<Station*> stations_;
    Access access_;
    Notifier& notifier_;
    std::unique_ptr<httplib::Server> http_;
    std::atomic<int> streams_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace lxview
