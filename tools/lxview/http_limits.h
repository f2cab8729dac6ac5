// The bounds of lxview's HTTP server, in one place: what a request may
// hold, how long each step may take, and how many connections a client and
// everyone together may open. docs/lxview.md lists them.
#pragma once

#include <chrono>
#include <cstddef>

namespace lxview::http_limits {

using namespace std::chrono_literals;

// Threads that run every socket: the server never blocks them, so a few
// serve any number of slow clients.
constexpr int IO_THREADS = 2;

// The request line and header fields together (this bounds their number).
constexpr std::size_t MAX_HEADER_BYTES = 8 * 1024;
// The body after chunked decoding, whatever its framing. Compressed bodies
// are refused, so this is also what is parsed.
constexpr std::size_t MAX_BODY_BYTES = 64 * 1024;
// Bytes read from a socket and not yet parsed.
constexpr std::size_t MAX_BUFFERED_BYTES = 16 * 1024;

// From a connection's start or the end of the previous answer: the request
// line and header fields within HEADER_TIME (which is also how long an idle
// connection is kept), the whole request within REQUEST_TIME.
constexpr auto HEADER_TIME = 5s;
constexpr auto REQUEST_TIME = 10s;
// An answer's write.
constexpr auto WRITE_TIME = 5s;
// A request nobody answered (the routes answer their long actions sooner).
constexpr auto REPLY_TIME = 60s;
// After a refusal the connection is closed; what the client still sends is
// read and dropped for this long, up to LINGER_BYTES, so that it reads the
// refusal instead of a reset.
constexpr auto LINGER_TIME = 1s;
constexpr std::size_t LINGER_BYTES = 64 * 1024;

// Connections open at once; one more is closed at once.
constexpr int MAX_CONNECTIONS = 512;
// Connections still reading their first request, from one client address
// and from all together. A new one beyond either closes the oldest of them:
// clients that send their request at once (a page, a token holder) always
// get in, and those that trickle cannot hold the server.
constexpr int MAX_PENDING_PER_ADDRESS = 16;
constexpr int MAX_PENDING = 128;

// An event stream's write must complete within STREAM_WRITE_TIME or the
// stream is dropped. When nothing else was sent for STREAM_KEEP_ALIVE, a
// keep-alive comment of STREAM_KEEP_ALIVE_BYTES goes out, so that a page
// that stops reading while the sensors are paused also fills the socket
// (whose send buffer is STREAM_SEND_BUFFER) and is dropped.
constexpr auto STREAM_WRITE_TIME = 2s;
constexpr auto STREAM_KEEP_ALIVE = 2s;
constexpr std::size_t STREAM_KEEP_ALIVE_BYTES = 16 * 1024;
constexpr int STREAM_SEND_BUFFER = 16 * 1024;
// How often a stream also looks for news that no publication announces (a
// sensor that fell silent).
constexpr auto STREAM_POLL_TIME = 250ms;

}  // namespace lxview::http_limits
