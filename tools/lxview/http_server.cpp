/*
 * Accepts TCP connections on IO_THREADS threads that share one io_context. ConnectionCaps decides
 * under one mutex which connections open and which older ones are evicted. Accepted connections
 * report back through Impl as their ConnectionHost, and `live` maps ids to weak pointers, so the
 * map never keeps a connection alive. Bind comes before Serve, which blocks until Stop.
 */
#include "lxview/http_server.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "lxview/connection_caps.h"
#include "lxview/http_connection.h"
#include "lxview/http_limits.h"

namespace lxview {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace http_limits;

struct HttpServer::Impl final : ConnectionHost {
    explicit Impl(HttpHandler& h) : handler(h) {}

    // Connections call these from their strands on either io thread, hence the mutex.
    void Admitted(std::uint64_t id) override {
        std::lock_guard<std::mutex> lock(mutex);
        caps.Admit(id);
    }
    void Closed(std::uint64_t id) override {
        std::lock_guard<std::mutex> lock(mutex);
        caps.Close(id);
        // An evicted id was already erased in OnAccept; erasing it again does nothing.
        live.erase(id);
    }

    void Accept();
    void OnAccept(const boost::system::error_code& error, tcp::socket socket);

    HttpHandler& handler;
    // The accounting outlives the io context, whose destruction ends the
    // connections that report to it.
    mutable std::mutex mutex;
    ConnectionCaps caps{{MAX_CONNECTIONS, MAX_PENDING, MAX_PENDING_PER_ADDRESS}};
    std::map<std::uint64_t, std::weak_ptr<HttpConnection>> live;
    // Ids start at 1 and are never reused.
    std::uint64_t nextId = 0;

    // Declared after the accounting, so it is destroyed first: connections that end with it can
    // still call Closed.
    asio::io_context io{IO_THREADS};
    std::shared_ptr<IoGate> gate = std::make_shared<IoGate>(io);
    tcp::acceptor acceptor{io};
    // After a failed accept (no file descriptor left): a pause, not a spin.
    asio::steady_timer retry{io};
};

void HttpServer::Impl::Accept() {
    // Each accepted socket gets its own strand, and the connection's stream runs on that executor,
    // so each connection's handlers never run at once.
    acceptor.async_accept(asio::make_strand(io), [this](const boost::system::error_code& error, tcp::socket socket) {
        OnAccept(error, std::move(socket));
    });
}

void HttpServer::Impl::OnAccept(const boost::system::error_code& error, tcp::socket socket) {
    // A closed acceptor or an aborted accept ends the accept loop.
    if (!acceptor.is_open() || error == asio::error::operation_aborted) return;
    if (error) {
        // Waits 50 ms, then accepts again.
        retry.expires_after(std::chrono::milliseconds(50));
        retry.async_wait([this](const boost::system::error_code& e) {
            if (!e) Accept();
        });
        return;
    }
    boost::system::error_code ignored;
    const std::string address = socket.remote_endpoint(ignored).address().to_string();
    std::shared_ptr<HttpConnection> connection;
    std::vector<std::shared_ptr<HttpConnection>> evicted;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::uint64_t id = ++nextId;
        // The id, the caps decision and the `live` updates happen together under the lock. The
        // address keys the per-address pending cap.
        const ConnectionCaps::Opening opening = caps.Open(id, address);
        for (std::uint64_t old : opening.evicted) {
            const auto found = live.find(old);
            if (found == live.end()) continue;
            if (auto c = found->second.lock()) evicted.push_back(std::move(c));
            live.erase(found);
        }
        if (opening.accepted) {
            connection = std::make_shared<HttpConnection>(id, std::move(socket), handler, *this, gate);
            live[id] = connection;
        }
    }
    // Outside the lock: an evicted connection may be destroyed here, and its destructor's Closed
    // call takes the same mutex.
    for (auto& c : evicted) c->Evict();
    // Refused: the socket closes as it goes.
    if (connection) connection->Start();
    // Accepting goes on after each connection, whether it was accepted, refused or evicted
    // another.
    Accept();
}

HttpServer::HttpServer(HttpHandler& handler) : impl_(std::make_unique<Impl>(handler)) {}

// The order matters: closing the gate first keeps other threads from posting new work before the
// members are destroyed.
HttpServer::~HttpServer() {
    Stop();
    // Ends what the io context still holds (connections, their sockets)
    // while the accounting they report to is alive.
    impl_->gate->Close();
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
}

int HttpServer::Bind(const std::string& address, int port, std::string& error) {
    boost::system::error_code failure;
    tcp::endpoint endpoint;
    const auto literal = asio::ip::make_address(address == "localhost" ? "127.0.0.1" : address, failure);
    if (!failure) {
        endpoint = tcp::endpoint(literal, static_cast<unsigned short>(port));
    } else {
        tcp::resolver resolver(impl_->io);
        const auto found = resolver.resolve(address, std::to_string(port), failure);
        if (failure || found.empty()) {
            error = "cannot serve on " + address + ": " + (failure ? failure.message() : "no address");
            return -1;
        }
        endpoint = found.begin()->endpoint();
    }
    tcp::acceptor& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), failure);
#ifndef _WIN32
    // Rebinding right after a restart; on Windows this option would let
    // another program bind the same port.
    if (!failure) acceptor.set_option(asio::socket_base::reuse_address(true), failure);
#endif
    if (!failure) acceptor.bind(endpoint, failure);
    if (!failure) acceptor.listen(asio::socket_base::max_listen_connections, failure);
    if (failure) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        error = "cannot serve on " + address + " port " + std::to_string(port) + ": " + failure.message();
        return -1;
    }
    return acceptor.local_endpoint(failure).port();
}

void HttpServer::Serve() {
    // Accepting starts on an io thread. The calling thread runs the io context too, making
    // IO_THREADS in all.
    asio::post(impl_->io, [this] { impl_->Accept(); });
    std::vector<std::thread> threads;
    for (int i = 1; i < IO_THREADS; ++i) threads.emplace_back([this] { impl_->io.run(); });
    impl_->io.run();
    for (auto& t : threads) t.join();
    // No io thread runs: the acceptor is closed here, so that no new
    // connection waits in the backlog.
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
}

// The gate closes first so no other thread hands on more work; stopping the context makes run()
// return on every io thread.
void HttpServer::Stop() {
    impl_->gate->Close();
    impl_->io.stop();
}

// The open count kept by the caps, read under the same mutex the connections update.
int HttpServer::connections() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->caps.open();
}

}  // namespace lxview
