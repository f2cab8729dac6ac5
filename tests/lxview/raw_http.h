// A client for the server tests that sends exactly the bytes it is given
// over a plain socket on loopback, so that malformed, oversized, slow and
// hostile requests can be written as they would come, and reads one answer
// with a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace lxviewtest {

struct Answer {
    bool complete = false;  // a whole response was read
    int status = 0;
    std::map<std::string, std::string> fields;  // names in lower case
    std::string body;
    std::string Field(const std::string& lowerName) const;
    // The "error" member of a JSON body, empty when none.
    std::string Error() const;
};

// A connected socket to 127.0.0.1:`port`, or -1; closed when destroyed.
class Socket {
public:
    explicit Socket(int port, int receiveBuffer = 0);
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

    // Writes all of `data` within `limit`; false when the server closed or
    // stopped reading.
    bool Send(const std::string& data, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Reads one response within `limit` (a response without a length lasts
    // until the server closes).
    Answer Read(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Reads what comes within `limit`, at most `most` bytes; stops early
    // when `enough` says so. Empty at once when the server closed.
    std::string ReadSome(std::chrono::milliseconds limit, std::size_t most = 1 << 20,
                         const std::function<bool(const std::string&)>& enough = {});
    // True when the server closed the connection (or reset it) within `limit`.
    bool ClosedWithin(std::chrono::milliseconds limit);
    void Close();

private:
    int fd_ = -1;
};

// One exchange on a new connection: `raw` out, one answer back.
Answer Exchange(int port, const std::string& raw, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A request's text: Host is 127.0.0.1:PORT unless `fields` name one (an
// empty Host value leaves the field out); Content-Length when `body` is
// given.
std::string RequestText(int port, const std::string& method, const std::string& target, const std::string& fields = {},
                        const std::string* body = nullptr);
Answer Get(int port, const std::string& target, const std::string& fields = {});
Answer Post(int port, const std::string& target, const std::string& body, const std::string& fields = {});

// Sends `head` and then `filler` over and over (up to `most` bytes) while
// reading, as a client that never stops sending would; the answer the
// server gave, and in `sent` how much it took before it closed.
Answer Flood(int port, const std::string& head, const std::string& filler, std::size_t most, std::size_t& sent);

// Reads an open event stream until `count` spectrum events came or `limit`
// passed; returns how many came.
int SpectraWithin(Socket& stream, int count, std::chrono::milliseconds limit);

// Resident and peak memory of this process (VmRSS, VmHWM), in kB.
long ResidentKb();
long PeakResidentKb();

}  // namespace lxviewtest
