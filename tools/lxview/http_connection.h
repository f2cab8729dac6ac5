// One client connection of lxview's HTTP server: reads each request within
// the limits of http_limits.h, screens its header before any body, hands the
// whole request to the routes, writes their answer (given later from
// another thread if need be), and holds an event stream with one write at a
// time. Every step has a deadline; a connection that misses one is closed.
// Only portable Asio and Beast calls: the same code serves on Windows.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "lxview/http_exchange.h"

namespace lxview {

// Lets threads outside the server (acquisition threads answering an
// action, publications waking a stream) hand work to the io threads until
// the server stops; after Close() nothing more is handed on.
class IoGate {
public:
    explicit IoGate(boost::asio::io_context& io) : io_(&io) {}
    void Post(std::function<void()> work);
    void Close();

private:
    std::mutex mutex_;
    boost::asio::io_context* io_;
};

// What a connection tells the server that holds it.
class ConnectionHost {
public:
    virtual ~ConnectionHost() = default;
    // Its first request passed the screening: it no longer counts as pending.
    virtual void Admitted(std::uint64_t id) = 0;
    // Called from its destructor.
    virtual void Closed(std::uint64_t id) = 0;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(std::uint64_t id, boost::asio::ip::tcp::socket socket, HttpHandler& handler, ConnectionHost& host,
                   std::shared_ptr<IoGate> gate);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    void Start();
    // Closes the connection (from any io thread): it gave way to a newer one.
    void Evict();

    // For the reply of request `serial` (on the connection's strand).
    void Respond(std::uint64_t serial, HttpResponse response);
    void StartStream(std::uint64_t serial, HttpResponse head, std::unique_ptr<HttpStreamSource> source);
    void ArmReplyLimit(std::uint64_t serial, std::chrono::milliseconds limit, HttpResponse late);

    // Runs `work` on the connection's strand, unless the server stopped or
    // the connection is gone.
    static void Post(const std::weak_ptr<HttpConnection>& connection, const std::shared_ptr<IoGate>& gate,
                     std::function<void(HttpConnection&)> work);

private:
    using Clock = std::chrono::steady_clock;
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    void ReadHeader();
    void ReadHeaderSome();
    void OnHeader(boost::beast::error_code error);
    void ReadBody();
    void OnBody(boost::beast::error_code error);
    // A refusal of the HTTP layer or of the screening: the connection is
    // closed after it.
    void Refuse(int status, const std::string& why);
    void Write(HttpResponse response, bool close);
    // After a refusal: stops sending, drops what still comes for a moment,
    // then closes.
    void Linger();
    void DrainSome();
    void Close();
    HttpRequest Head() const;

    void Pump();
    void WriteStream(std::string text);
    void ArmKeepAlive();

    const std::uint64_t id_;
    HttpHandler& handler_;
    ConnectionHost& host_;
    std::shared_ptr<IoGate> gate_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    std::size_t headerBytes_ = 0;  // of the request line and fields, parsed so far
    Clock::time_point requestStart_;
    bool admitted_ = false;
    bool closed_ = false;

    // The request being answered.
    std::uint64_t serial_ = 0;
    bool answered_ = true;
    bool keepAlive_ = false;
    unsigned version_ = 11;
    boost::asio::steady_timer replyTimer_;
    HttpResponse late_;

    // An event stream.
    std::unique_ptr<HttpStreamSource> source_;
    std::string streamText_;
    bool writing_ = false;
    Clock::time_point lastWrite_;
    boost::asio::steady_timer keepAliveTimer_;
    std::shared_ptr<std::atomic<bool>> wakePending_;

    std::array<char, 4096> drain_{};
    std::size_t drained_ = 0;
};

}  // namespace lxview
