// lxview's routes over its HTTP server: the embedded page, the control API,
// and the stream of spectra (Server-Sent Events at /api/events). Each open
// stream sends only the latest frame of each sensor when it can write; a
// slow or stuck page drops frames, never holds them, and never slows a
// station. Nothing here waits: the long actions (dark, reference, exposure
// search) are answered when the station has done them.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lxview/access.h"
#include "lxview/http_exchange.h"
#include "lxview/station.h"

namespace lxview {

class HttpServer;

class Server final : private HttpHandler {
public:
    Server(std::vector<Station*> stations, Access access, Notifier& notifier);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds `address`:`port` (0: any free port). Returns the port bound, or
    // -1 with `error` set.
    int Bind(const std::string& address, int port, std::string& error);
    // Serves until Stop(); call on a thread of its own.
    void Serve();
    // Returns at once; Serve() returns within moments.
    void Stop();

    // Streams open now.
    int streams() const { return streams_.load(); }
    // Connections open now.
    int connections() const;

    // Streams allowed at once; more are answered 503.
    static constexpr int kMaxStreams = 48;

private:
    std::optional<HttpResponse> Screen(const HttpRequest& head) override;
    void Handle(const HttpRequest& request, std::shared_ptr<HttpReply> reply) override;
    HttpResponse Refusal(int status, const std::string& why) override;

    Verdict Check(const HttpRequest& request) const;
    void HandleSensor(const HttpRequest& request, Station& station, const std::string& rest,
                      const std::shared_ptr<HttpReply>& reply, const std::string& cookie);
    Station* Find(const std::string& id) const;

    std::vector<Station*> stations_;
    Access access_;
    Notifier& notifier_;
    std::atomic<int> streams_{0};
    // Last: ends its connections (and their streams, which count in
    // streams_) before the rest goes.
    std::unique_ptr<HttpServer> http_;
};

}  // namespace lxview
