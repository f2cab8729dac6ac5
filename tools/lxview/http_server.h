// lxview's HTTP server: a listening socket and a few io threads that run
// every connection asynchronously, so that no client, however slow, holds a
// thread; connections counted per client address and in all (see
// http_limits.h). What a request means is the handler's business.
#pragma once

#include <memory>
#include <string>

#include "lxview/http_exchange.h"

namespace lxview {

class HttpServer {
public:
    explicit HttpServer(HttpHandler& handler);
    // Closes every connection still open.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds `address` (an IPv4 or IPv6 literal, "localhost" for 127.0.0.1,
    // or a name to resolve) and `port` (0: any free port). Returns the port
    // bound, or -1 with `error` set.
    int Bind(const std::string& address, int port, std::string& error);
    // Serves until Stop(); call on a thread of its own.
    void Serve();
    // Returns at once; Serve() returns within moments, whatever the
    // connections are doing. Answers given later go nowhere.
    void Stop();

    // Connections open now.
    int connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lxview
