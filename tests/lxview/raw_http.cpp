/*
 * Implements the loopback test client. Socket wraps a nonblocking TCP connection, and its Send,
 * Read, ReadSome and ClosedWithin calls loop on send/recv, waiting with poll until a deadline
 * measured by MillisecondsLeft. Read and Flood feed received bytes to AnswerReader, which drives a
 * Beast response parser and turns what it parsed into an Answer with lower-cased field names. Get
 * and Post build the request text with RequestText and pass it to Exchange, which opens a fresh
 * Socket for each call. SpectraWithin counts server-sent events on a stream that is already open,
 * and ResidentKb and PeakResidentKb read this process's /proc/self/status.
 */
#include "raw_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

namespace lxviewtest {
namespace {

using Clock = std::chrono::steady_clock;
namespace http = boost::beast::http;

// Clamps a passed deadline to 0 so that poll returns at once; a negative timeout would make poll
// wait forever.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Lower-cases ASCII only, whatever the locale; it is used for stored field names and for finding a
// Host field in RequestText.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Feeds bytes to a response parser; fills `answer` once a whole response is in.
class AnswerReader {
public:
    // eager(true) lets one put call go on from the header into the body. The limits are 64 MiB
    // (64u << 20 = 67108864 bytes) for the body and 1 MiB for the header.
    AnswerReader() {
        parser_.eager(true);
        parser_.body_limit(64u << 20);
        parser_.header_limit(1u << 20);
    }
    // False when the bytes are not a response.
    bool Feed(const char* data, std::size_t size) {
        // The parser may take fewer bytes than it is offered, so the rest waits in pending_ and is
        // offered again on this call or the next; bytes left after a complete response stay
        // unused.
        pending_.append(data, size);
        while (!pending_.empty() && !parser_.is_done()) {
            boost::beast::error_code error;
            const std::size_t used = parser_.put(boost::asio::buffer(pending_), error);
            if (error == http::error::need_more) return true;
            if (error) return false;
            pending_.erase(0, used);
            // A put that used nothing without asking for more would otherwise loop forever.
            if (used == 0) break;
        }
        return true;
    }
    void End() {
        boost::beast::error_code error;
        // A response with neither Content-Length nor chunking ends when the server closes, so the
        // EOF completes it; before a full header there is nothing to end.
        if (parser_.is_header_done() && !parser_.is_done()) parser_.put_eof(error);
    }
    bool Done() const { return parser_.is_done(); }
    Answer Take() {
        Answer answer;
        // With no complete header the Answer stays at its defaults: status 0, complete false,
        // empty body.
        if (!parser_.is_header_done()) return answer;
        auto& message = parser_.get();
        // False when the body was cut short, for example by a deadline, while status, fields and
        // the partial body are still filled in.
        answer.complete = parser_.is_done();
        answer.status = static_cast<int>(message.result_int());
        for (const auto& field : message)
            answer.fields[Lower(std::string(field.name_string()))] = std::string(field.value());
        answer.body = message.body();
        return answer;
    }

private:
    http::response_parser<http::string_body> parser_;
    std::string pending_;
};

}  // namespace

std::string Answer::Field(const std::string& lowerName) const {
    const auto found = fields.find(lowerName);
    return found == fields.end() ? std::string() : found->second;
}

std::string Answer::Error() const {
    const auto j = nlohmann::json::parse(body, nullptr, false);
    // Parsing without exceptions turns bad JSON into a discarded value; an error member that is
    // not a string counts as none.
    if (j.is_discarded() || !j.is_object() || !j.contains("error") || !j["error"].is_string()) return {};
    return j["error"].get<std::string>();
}

Socket::Socket(int port, int receiveBuffer) {
    // SOCK_CLOEXEC keeps the descriptor out of any process spawned while the socket is open.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Set before connect, so the small buffer applies from the handshake on; a small buffer makes
    // the server's writes back up when the test does not read.
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure fd_ stays -1, and every method checks for that.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Close();
        return;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

Socket::~Socket() { Close(); }

void Socket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Socket::Send(const std::string& data, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t done = 0;
    while (fd_ >= 0 && done < data.size()) {
        // MSG_NOSIGNAL makes a closed peer give an EPIPE error instead of a SIGPIPE that would end
        // the test process.
        const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN means the send buffer is full, so the loop waits for room. A poll timeout or
        // error gives false, even if part of the data already went out.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0) return false;
    }
    return fd_ >= 0;
}

std::string Socket::ReadSome(std::chrono::milliseconds limit, std::size_t most,
                             const std::function<bool(const std::string&)>& enough) {
    const auto deadline = Clock::now() + limit;
    std::string out;
    char buffer[16384];
    while (fd_ >= 0 && out.size() < most) {
        // Caps each recv at the room left, so the result never grows past `most`.
        const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, most - out.size()), 0);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            if (enough && enough(out)) break;
            continue;
        }
        // An orderly close (n == 0) or a hard error returns whatever was gathered so far.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0) break;
    }
    return out;
}

Answer Socket::Read(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    AnswerReader reader;
    char buffer[16384];
    while (fd_ >= 0 && !reader.Done()) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            // Bytes that are not a response stop the reading, and Take returns whatever was
            // parsed.
            if (!reader.Feed(buffer, static_cast<std::size_t>(n))) break;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // On close or reset, End lets a body that runs until close count as complete.
            reader.End();
            break;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0) break;
    }
    return reader.Take();
}

bool Socket::ClosedWithin(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buffer[16384];
    while (fd_ >= 0) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // A reset counts as closed just like an orderly close; any data received is thrown away,
        // since only the end matters.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
        if (n > 0) continue;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0) return false;
    }
    // A socket that never connected counts as closed.
    return true;
}

Answer Exchange(int port, const std::string& raw, std::chrono::milliseconds limit) {
    Socket socket(port);
    if (!socket.Send(raw, limit)) {
        // Refused before all of it was taken: the answer may be there.
        return socket.Read(std::chrono::milliseconds(500));
    }
    // Read gets the full limit again, so one Exchange can take up to twice `limit`.
    return socket.Read(limit);
}

std::string RequestText(int port, const std::string& method, const std::string& target, const std::string& fields,
                        const std::string* body) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    if (Lower(fields).find("host:") == std::string::npos) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    text += fields;
    // Uses the body's byte count, so an empty body still sends Content-Length: 0.
    if (body != nullptr) text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    text += "\r\n";
    if (body != nullptr) text += *body;
    return text;
}

Answer Get(int port, const std::string& target, const std::string& fields) {
    return Exchange(port, RequestText(port, "GET", target, fields));
}

Answer Post(int port, const std::string& target, const std::string& body, const std::string& fields) {
    // Posts get 40 s instead of the default 5 s, for the send and again for the read.
    return Exchange(port, RequestText(port, "POST", target, fields + "Content-Type: application/json\r\n", &body),
                    std::chrono::seconds(40));
}

// Reads whenever data arrives and writes only when the socket is writable, so the server's answer
// is caught even after it stops taking bytes.
Answer Flood(int port, const std::string& head, const std::string& filler, std::size_t most, std::size_t& sent) {
    Socket socket(port);
    sent = 0;
    AnswerReader reader;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::size_t headSent = 0;
    std::size_t fillerAt = 0;
    bool writable = true;
    char buffer[16384];
    while (socket.fd() >= 0 && !reader.Done() && Clock::now() < deadline) {
        pollfd p{socket.fd(), static_cast<short>(POLLIN | (writable ? POLLOUT : 0)), 0};
        // The 100 ms timeout lets the loop recheck the 20 s deadline while nothing happens.
        if (::poll(&p, 1, 100) < 0) break;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
            if (n > 0) {
                if (!reader.Feed(buffer, static_cast<std::size_t>(n))) break;
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                reader.End();
                break;
            }
        }
        if (writable && (p.revents & POLLOUT)) {
            const bool inHead = headSent < head.size();
            const std::string& part = inHead ? head : filler;
            const std::size_t from = inHead ? headSent : fillerAt;
            const ssize_t n = ::send(socket.fd(), part.data() + from, part.size() - from, MSG_NOSIGNAL);
            if (n > 0) {
                if (inHead) {
                    headSent += static_cast<std::size_t>(n);
                } else {
                    sent += static_cast<std::size_t>(n);
                    // Wraps around the filler. For example, with a 10-byte filler, fillerAt 7 and
                    // 5 bytes sent, the next send starts at 2.
                    fillerAt = (fillerAt + static_cast<std::size_t>(n)) % filler.size();
                }
                // Only filler bytes count toward `most`, and a single send can carry `sent` past
                // `most` by up to the rest of one filler.
                writable = sent < most;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // The server closed: what it answered is still to be read.
                writable = false;
            }
        }
    }
    return reader.Take();
}

int SpectraWithin(Socket& stream, int count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int spectra = 0;
    std::string pending;
    while (spectra < count && Clock::now() < deadline) {
        // `enough` always holds, so each ReadSome returns after one chunk and events are counted
        // as they come.
        const std::string text = stream.ReadSome(std::chrono::milliseconds(MillisecondsLeft(deadline)), 1 << 16,
                                                 [](const std::string&) { return true; });
        if (text.empty()) break;
        pending += text;
        // Strips the HTTP response header once, while the buffer still begins with it; after that,
        // events are the blocks ended by a blank line.
        const std::size_t head = pending.rfind("HTTP/", 0) == 0 ? pending.find("\r\n\r\n") : std::string::npos;
        if (head != std::string::npos) pending.erase(0, head + 4);
        std::size_t at;
        // One read may bring more events than were wanted: counted up to `count`.
        while (spectra < count && (at = pending.find("\n\n")) != std::string::npos) {
            // Only blocks whose first line is "event: spectrum" are counted; other events are
            // dropped.
            if (pending.rfind("event: spectrum\n", 0) == 0) ++spectra;
            pending.erase(0, at + 2);
        }
    }
    return spectra;
}

namespace {

// For a line such as "VmRSS:    1234 kB", stol skips the spaces and stops at " kB", giving 1234;
// the result is -1 when no line has the key.
long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

}  // namespace

long ResidentKb() { return StatusKb("VmRSS:"); }
long PeakResidentKb() { return StatusKb("VmHWM:"); }

}  // namespace lxviewtest
