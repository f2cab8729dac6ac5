// What passes between the HTTP mechanics (http_server, http_connection) and
// lxview's routes: a request read within the limits, the answer to it, given
// at once or later from another thread, and the stream of events. No
// network library shows here.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lxview {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as sent: "/api/sensors?token=..."
    HttpFields fields;   // as sent, in order
    std::string body;    // after chunked decoding; empty for the header alone
    // The first value of field `name` (any case), empty when absent.
    std::string Field(const std::string& name) const;
    // The target without its query; the value of query parameter `name`.
    std::string Path() const;
    std::string Query(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;  // empty: none sent
    HttpFields fields;
    std::string body;
};

// The contents of an open stream: text for the connection to write when it
// can. The connection asks for it only when its previous write is done, so
// a slow page never has more than one write waiting.
class HttpStreamSource {
public:
    virtual ~HttpStreamSource() = default;
    // Registers `wake`, called from any thread whenever Next() may have
    // something new; until the source is destroyed.
    virtual void Watch(std::function<void()> wake) = 0;
    // What to send now; empty when nothing is new.
    virtual std::string Next() = 0;
    // Sent when nothing else was sent for a while.
    virtual std::string KeepAlive() = 0;
};

// The answer to one request, given once, from any thread (later calls and
// calls after the server stopped do nothing).
class HttpReply {
public:
    virtual ~HttpReply() = default;
    virtual void Send(HttpResponse response) = 0;
    // Sends the head of `head` (its status and fields; no length) and then
    // the source's text until the page goes or stops reading.
    virtual void Stream(HttpResponse head, std::unique_ptr<HttpStreamSource> source) = 0;
    // When no Send() came within `limit`, `late` is sent instead.
    virtual void SendIfLate(std::chrono::milliseconds limit, HttpResponse late) = 0;
};

// lxview's side: every call comes on one of the server's few io threads and
// must not block.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // Sees the request line and header fields before any body is read: a
    // response refuses the request (and the connection is closed after it);
    // nothing lets it go on.
    virtual std::optional<HttpResponse> Screen(const HttpRequest& head) = 0;
    // The whole request; `reply` may be kept and answered later.
    virtual void Handle(const HttpRequest& request, std::shared_ptr<HttpReply> reply) = 0;
    // The answer when the HTTP layer itself refuses a request (`status`, and
    // why in words).
    virtual HttpResponse Refusal(int status, const std::string& why) = 0;
};

}  // namespace lxview
