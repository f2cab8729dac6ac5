// Hostile requests against the real server on loopback, written byte for
// byte over plain sockets: each has the one answer expected, every answer
// carries the headers that keep the page out of other sites' frames, and
// afterwards the server still answers, still streams, and holds its memory.
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lxview/http_limits.h"
#include "lxview/assets.h"
#include "server_fixture.h"
#include "sanitized.h"

namespace {

using namespace std::chrono_literals;
using lxviewtest::Answer;
using lxviewtest::Flood;
using lxviewtest::PeakResidentKb;
using lxviewtest::ResidentKb;
using lxviewtest::Socket;
using lxviewtest::ViewerTest;
using Clock = std::chrono::steady_clock;
namespace limits = lxview::http_limits;

constexpr char kForeignHost[] = "refused: this server answers only to a loopback address";
constexpr char kForeignOrigin[] = "refused: the request comes from another site's page";
constexpr char kNeedsToken[] = "this server needs the token it printed: open the URL with ?token=...";
constexpr char kHeaderTooLarge[] = "the request line and header fields exceed 8192 bytes";
constexpr char kBodyTooLarge[] = "the body exceeds 65536 bytes";
constexpr char kBadLength[] = "the body's length is malformed or given twice";
constexpr char kCompressed[] = "compressed bodies are refused: send the body without Content-Encoding";

constexpr bool kInstrumented = lxtest::SANITIZED;
// Half a slow client's header time: a page that waited for a connection
// slot to free waited longer than this.
constexpr double WAITED_FOR_A_SLOT_MS =
    std::chrono::duration<double, std::milli>(lxview::http_limits::HEADER_TIME).count() / 2;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string Repeated(const std::string& part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// The headers every answer carries, refusals included.
void ExpectProtectiveFields(const Answer& a) {
    EXPECT_EQ(a.Field("content-security-policy"), "default-src 'self'; frame-ancestors 'none'");
    EXPECT_EQ(a.Field("x-frame-options"), "DENY");
    EXPECT_EQ(a.Field("referrer-policy"), "no-referrer");
    EXPECT_EQ(a.Field("x-content-type-options"), "nosniff");
    EXPECT_EQ(a.Field("cache-control"), "no-store");
}

struct Case {
    const char* what;
    std::string request;  // {PORT} stands for the server's port
    int status;
    std::string error;  // the JSON error text; empty: a 200 without one
};

// "GET /api/sensors" with the Host field `host`.
std::string SensorsWithHost(const std::string& host) {
    return "GET /api/sensors HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// A settings change that changes nothing, from the page at `origin`.
std::string SettingsFrom(const std::string& origin) {
    const std::string body = R"({"exposure": 10})";
    return "POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nOrigin: " + origin +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Chunked(const std::string& body, std::size_t chunk) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string part = body.substr(at, chunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::vector<Case> HostileCases() {
    std::vector<Case> cases;
    // Host: only loopback names with our port, parsed, not prefix-matched.
    for (const char* host : {"127.0.0.1.evil.example:{PORT}",
                             "127.evil.example:{PORT}",
                             "evil.example:{PORT}",
                             "127.0.0.1",
                             "127.0.0.1:1",
                             "127.0.0.1:0{PORT}",
                             "127.0.0.1:{PORT}0",
                             "127.1:{PORT}",
                             "127.0.0.01:{PORT}",
                             "0x7f.0.0.1:{PORT}",
                             "127.0.0.256:{PORT}",
                             "127.0.0.1.:{PORT}",
                             "localhost.:{PORT}",
                             "localhost.evil.example:{PORT}",
                             "[::1]",
                             "[::1%25lo]:{PORT}",
                             "[::2]:{PORT}",
                             "[::ffff:127.0.0.1]:{PORT}",
                             "[::1]:{PORT}x",
                             "::1:{PORT}",
                             "[::1:{PORT}",
                             ""})
        cases.push_back({"foreign Host", SensorsWithHost(host), 403, kForeignHost});
    for (const char* host :
         {"127.0.0.1:{PORT}", "127.255.255.254:{PORT}", "localhost:{PORT}", "LocalHost:{PORT}", "[::1]:{PORT}",
          "[0:0:0:0:0:0:0:1]:{PORT}", "[::0:0:1]:{PORT}", "[0000:0000::0001]:{PORT}"})
        cases.push_back({"loopback Host", SensorsWithHost(host), 200, ""});
    cases.push_back({"stream under a foreign Host",
                     "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1.evil.example:{PORT}\r\n\r\n", 403, kForeignHost});
    cases.push_back({"a rebound name with its own Origin",
                     "POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1.evil.example:{PORT}\r\n"
                     "Origin: http://127.0.0.1.evil.example:{PORT}\r\nContent-Length: 17\r\n\r\n{\"exposure\": 99}",
                     403, kForeignHost});

    // Origin of a request that changes something: ours, under any loopback name.
    for (const char* origin :
         {"http://evil.example", "http://127.0.0.1.evil.example:{PORT}", "null", "https://127.0.0.1:{PORT}",
          "http://127.0.0.1:1", "http://127.0.0.1", "http://127.0.0.1:{PORT}/", "http://[::2]:{PORT}"})
        cases.push_back({"foreign Origin", SettingsFrom(origin), 403, kForeignOrigin});
    for (const char* origin : {"http://127.0.0.1:{PORT}", "http://localhost:{PORT}", "http://[::1]:{PORT}"})
        cases.push_back({"own Origin", SettingsFrom(origin), 200, ""});

    // Framing: what two parsers could read two ways is refused.
    cases.push_back({"no Host", "GET /api/sensors HTTP/1.1\r\n\r\n", 400, "no Host field"});
    cases.push_back({"two Hosts", "GET /api/sensors HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nHost: evil.example\r\n\r\n",
                     400, "more than one Host field"});
    cases.push_back({"length and chunks",
                     "POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nContent-Length: 4\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                     400, kBadLength});
    cases.push_back({"two lengths",
                     "POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nContent-Length: 2\r\n"
                     "Content-Length: 3\r\n\r\n{}}",
                     400, kBadLength});
    cases.push_back({"a length that is no number",
                     "POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nContent-Length: 0x2\r\n\r\n{}",
                     400, kBadLength});
    cases.push_back({"a coding beyond chunked",
                     "POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n"
                     "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
                     501, "only the chunked transfer coding is accepted"});
    cases.push_back({"HTTP/2.0", "GET /api/sensors HTTP/2.0\r\nHost: 127.0.0.1:{PORT}\r\n\r\n", 505,
                     "only HTTP/1.0 and HTTP/1.1 are served"});
    cases.push_back({"not HTTP", "HELLO THERE\r\n\r\n", 400, "malformed request"});

    // Header size and count: 8 KB together, request line included.
    const std::string field(limits::MAX_HEADER_BYTES, 'a');
    cases.push_back({"one huge field", "GET / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nX-Big: " + field + "\r\n\r\n", 431,
                     kHeaderTooLarge});
    cases.push_back({"a thousand fields",
                     "GET / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + Repeated("X-A: b\r\n", 1200) + "\r\n", 431,
                     kHeaderTooLarge});
    cases.push_back(
        {"a huge request line", "GET /" + field + " HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n", 431, kHeaderTooLarge});
    cases.push_back(
        {"headers just within",
         "GET /api/sensors HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nX-Pad: " + std::string(7900, 'a') + "\r\n\r\n", 200,
         ""});

    // Bodies: 64 KB whatever the framing; no compressed ones.
    cases.push_back({"a length over the limit",
                     "POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nContent-Length: 70000\r\n\r\n",
                     413, kBodyTooLarge});
    const std::string big = R"({"exposure": 10, "pad": ")" + std::string(70000, 'a') + "\"}";
    cases.push_back(
        {"chunks over the limit",
         "POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nTransfer-Encoding: chunked\r\n\r\n" +
             Chunked(big, 4000),
         413, kBodyTooLarge});
    cases.push_back(
        {"chunks within",
         "POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nTransfer-Encoding: chunked\r\n\r\n" +
             Chunked(R"({"exposure": 10})", 5),
         200, ""});
    for (const char* coding : {"gzip", "deflate", "br", "identity, gzip", "GZIP"})
        cases.push_back({"compressed body",
                         std::string("POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n"
                                     "Content-Encoding: ") +
                             coding + "\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x00",
                         415, kCompressed});
    cases.push_back({"identity coding",
                     "POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nContent-Encoding: identity\r\n"
                     "Content-Length: 16\r\n\r\n{\"exposure\": 10}",
                     200, ""});

    // Ranges are ignored: the whole, once (checked below); beyond 8 KB of
    // them the header limit holds.
    const std::string ranges = "Range: bytes=" + Repeated("0-,", 2000) + "0-\r\n";
    cases.push_back(
        {"2000 ranges of the script", "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + ranges + "\r\n", 200, ""});
    cases.push_back({"2000 ranges of the sensors",
                     "GET /api/sensors HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + ranges + "\r\n", 200, ""});
    cases.push_back(
        {"2800 ranges",
         "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nRange: bytes=" + Repeated("0-,", 2800) + "0-\r\n\r\n", 431,
         kHeaderTooLarge});

    // The actions without a parameter need no body.
    cases.push_back({"clear the dark without a body",
                     "POST /api/sensors/0/dark/clear HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n", 200, ""});
    cases.push_back({"clear the dark with an empty body",
                     "POST /api/sensors/0/dark/clear HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nContent-Length: 0\r\n\r\n",
                     200, ""});
    return cases;
}

TEST_F(ViewerTest, HostileRequestsAreRefusedOrBoundedAndTheServerHolds) {
    Serve();
    const long residentBefore = ResidentKb();
    const long peakBefore = PeakResidentKb();
    const std::string port = std::to_string(port_);
    const lxview::Asset* script = lxview::FindAsset("/app.js");
    ASSERT_NE(script, nullptr);

    for (const Case& c : HostileCases()) {
        const std::string request = Replaced(c.request, "{PORT}", port);
        SCOPED_TRACE(std::string(c.what) + ": " + request.substr(0, 160));
        const Answer a = lxviewtest::Exchange(port_, request);
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, c.status) << a.body.substr(0, 200);
        EXPECT_EQ(a.Error(), c.error);
        ExpectProtectiveFields(a);
        if (request.find("GET /app.js") == 0 && c.status == 200) {
            EXPECT_EQ(a.body, std::string(script->data, script->size));
            EXPECT_EQ(a.Field("content-range"), "");
        }
    }
    // None of the refused settings got through.
    EXPECT_EQ(station_->settings().exposure, 10);

    // Four clients that would send 100 MB of header lines each: each is
    // refused after 8 KB and cut off after what it sent in the meantime.
    for (int i = 0; i < 4; ++i) {
        std::size_t sent = 0;
        const Answer a = Flood(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n",
                               Repeated("X-Flood: " + std::string(90, 'a') + "\r\n", 640), 100u << 20, sent);
        EXPECT_EQ(a.status, 431);
        EXPECT_EQ(a.Error(), kHeaderTooLarge);
        EXPECT_LT(sent, 16u << 20) << "the server took " << sent << " bytes";
    }
    // A 200 MB chunked body.
    {
        std::size_t sent = 0;
        const Answer a = Flood(port_,
                               "POST /api/sensors/0/settings HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                   "\r\nTransfer-Encoding: chunked\r\n\r\n",
                               "10000\r\n" + std::string(0x10000, 'a') + "\r\n", 200u << 20, sent);
        EXPECT_EQ(a.status, 413);
        EXPECT_EQ(a.Error(), kBodyTooLarge);
        EXPECT_LT(sent, 16u << 20);
    }
    // Many ranges, 16 clients at once: each gets the whole script once.
    {
        const std::string request = "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                    "\r\nRange: bytes=" + Repeated("0-,", 2000) + "0-\r\n\r\n";
        std::vector<std::thread> clients;
        std::vector<std::size_t> sizes(16, 0);
        for (std::size_t i = 0; i < sizes.size(); ++i)
            clients.emplace_back([&, i] { sizes[i] = lxviewtest::Exchange(port_, request).body.size(); });
        for (auto& t : clients) t.join();
        for (std::size_t size : sizes) EXPECT_EQ(size, script->size);
    }

    // Alive, and streaming.
    EXPECT_EQ(Get("/api/sensors").status, 200);
    Socket stream(port_);
    ASSERT_TRUE(stream.Send(lxviewtest::RequestText(port_, "GET", "/api/events")));
    EXPECT_EQ(lxviewtest::SpectraWithin(stream, 3, 5s), 3);
    const long grown = ResidentKb() - residentBefore;
    const long peakGrown = PeakResidentKb() - peakBefore;
    std::printf("resident memory %ld kB before the hostile requests, %ld kB after (peak grew by %ld kB)\n",
                residentBefore, residentBefore + grown, peakGrown);
    // The sanitizers keep freed memory in quarantine.
    EXPECT_LT(grown, kInstrumented ? 256 * 1024 : 16 * 1024) << "resident memory grew by " << grown << " kB";
    EXPECT_LT(peakGrown, kInstrumented ? 512 * 1024 : 32 * 1024) << "peak memory grew by " << peakGrown << " kB";
}

// A client that sends one header line every `pace` and never finishes.
class Tricklers {
public:
    Tricklers(int port, int count, std::chrono::milliseconds pace) {
        for (int i = 0; i < count; ++i) {
            sockets_.emplace_back(port);
            sockets_.back().Send("GET /api/sensors HTTP/1.1\r\n", 100ms);
        }
        thread_ = std::thread([this, pace] {
            while (!stop_) {
                for (Socket& s : sockets_)
                    if (s.fd() >= 0) s.Send("X-Slow: 1\r\n", 10ms);
                for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(pace / 10);
            }
        });
    }
    ~Tricklers() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // How many the server closed within `limit`.
    int ClosedWithin(std::chrono::milliseconds limit) {
        Stop();
        int closed = 0;
        for (Socket& s : sockets_) closed += s.ClosedWithin(limit) ? 1 : 0;
        return closed;
    }

private:
    std::vector<Socket> sockets_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double MillisecondsFor(const std::function<void()>& work) {
    const auto started = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

TEST_F(ViewerTest, WithTheTokenHeaderFloodsAndSlowClientsHoldNothing) {
    const std::string token = lxview::Access::NewToken();
    Serve(token);
    const std::string port = std::to_string(port_);
    const long residentBefore = ResidentKb();

    // Four clients without the token that would send 100 MB of header lines.
    for (int i = 0; i < 4; ++i) {
        std::size_t sent = 0;
        const Answer a = Flood(port_, "GET /api/sensors HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n",
                               Repeated("X-Flood: " + std::string(90, 'a') + "\r\n", 640), 100u << 20, sent);
        EXPECT_EQ(a.status, 431);
        EXPECT_EQ(a.Error(), kHeaderTooLarge);
        ExpectProtectiveFields(a);
    }
    const long grown = ResidentKb() - residentBefore;
    std::printf("resident memory %ld kB before four 100 MB header floods, %ld kB after\n", residentBefore,
                residentBefore + grown);
    EXPECT_LT(grown, kInstrumented ? 128 * 1024 : 8 * 1024) << "resident memory grew by " << grown << " kB";

    // Seventy clients trickling a header line a second, as many as the
    // server has connections for them and more.
    Tricklers slow(port_, 70, 1000ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(server_->connections(), limits::MAX_PENDING_PER_ADDRESS);
    Answer holder;
    const double holderMs =
        MillisecondsFor([&] { holder = Get("/api/sensors", "Authorization: Bearer " + token + "\r\n"); });
    EXPECT_EQ(holder.status, 200);
    // Wall clock: only time tells a page answered at once from one let in when a slow client's header time (5 s) ran
    // out; generous for a loaded machine.
    EXPECT_LT(holderMs, WAITED_FOR_A_SLOT_MS) << "the token holder waited " << holderMs << " ms";
    std::printf("with 70 slow clients the token holder was answered in %.1f ms\n", holderMs);
    // Someone without the token is refused and let go at once.
    Socket stranger(port_);
    ASSERT_TRUE(stranger.Send(lxviewtest::RequestText(port_, "GET", "/api/sensors")));
    const Answer refused = stranger.Read();
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.Error(), kNeedsToken);
    EXPECT_TRUE(stranger.ClosedWithin(2s));
    // The slow ones are gone by the header deadline.
    EXPECT_EQ(slow.ClosedWithin(limits::HEADER_TIME + 2s), 70);
    EXPECT_EQ(Get("/api/sensors", "Authorization: Bearer " + token + "\r\n").status, 200);
}

TEST_F(ViewerTest, OnLoopbackSlowClientsAndStreamFloodsLeaveRoomForPages) {
    fake_.scanTime = 5000us;
    Serve();
    Tricklers slow(port_, 70, 1000ms);
    std::this_thread::sleep_for(300ms);
    Answer page;
    const double pageMs = MillisecondsFor([&] { page = Get("/api/sensors"); });
    EXPECT_EQ(page.status, 200);
    // Wall clock: as above, a page let in only when a slow client's header time ran out.
    EXPECT_LT(pageMs, WAITED_FOR_A_SLOT_MS) << "a page waited " << pageMs << " ms";

    // Two hundred stream requests, eight at a time: 48 streams, the others
    // refused, none of them blocking a page. (A connection not read before
    // sixteen newer ones came from the same address gives way to them: on a
    // slow machine a few may be closed unanswered instead.)
    std::vector<Socket> streams;
    for (int i = 0; i < 200; ++i) {
        streams.emplace_back(port_);
        streams.back().Send(lxviewtest::RequestText(port_, "GET", "/api/events"), 100ms);
        if (i % 8 == 7) std::this_thread::sleep_for(10ms);
    }
    // However long the machine takes to answer them all.
    for (const auto until = Clock::now() + 10s;
         server_->streams() < lxview::Server::kMaxStreams && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(200ms);
    const int open = server_->streams();
    EXPECT_LE(open, lxview::Server::kMaxStreams);
    EXPECT_TRUE(kInstrumented || open == lxview::Server::kMaxStreams) << open << " streams";
    // 48 streams of 200 frames a second keep the io threads busy; the
    // sanitizers make that work several times slower.
    const double busyMs = MillisecondsFor([&] { page = Get("/api/sensors"); });
    EXPECT_EQ(page.status, 200);
    // Wall clock: a page held up behind the streams shows only in time; a bound for a hang, within Get's own 5 s.
    EXPECT_LT(busyMs, kInstrumented ? 5000.0 : WAITED_FOR_A_SLOT_MS) << "a page waited " << busyMs << " ms";
    int streaming = 0, tooMany = 0, closed = 0;
    // Each answer, whenever it comes: a stream's head, the refusal, or the end.
    const auto answered = [](const std::string& text) {
        return text.find("text/event-stream") != std::string::npos ||
               text.find("too many pages open") != std::string::npos;
    };
    for (Socket& s : streams) {
        const std::string text = s.ReadSome(5s, 4096, answered);
        if (text.rfind("HTTP/1.1 200", 0) == 0 && text.find("text/event-stream") != std::string::npos)
            ++streaming;
        else if (text.rfind("HTTP/1.1 503", 0) == 0 && text.find("too many pages open") != std::string::npos)
            ++tooMany;
        else if (text.empty() && s.ClosedWithin(10ms))
            ++closed;
    }
    // Every one was answered or let go; none is left waiting.
    EXPECT_EQ(streaming, open);
    EXPECT_EQ(streaming + tooMany + closed, 200);
    EXPECT_GE(tooMany, 200 - lxview::Server::kMaxStreams - closed);
    streams.clear();
    const auto deadline = Clock::now() + 10s;
    while (server_->streams() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server_->streams(), 0);
    EXPECT_EQ(slow.ClosedWithin(limits::HEADER_TIME + 2s), 70);
}

TEST_F(ViewerTest, StoppingEndsAtOnceWhateverTheClientsAndTheSensorDo) {
    fake_.scanTime = 100000us;
    Serve();
    FrameWhere([](const nlohmann::json&) { return true; });
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"paused": true})").status, 200);
    // A dark that waits for a spectrum that will not come while paused, a
    // slow client, a stream.
    std::thread dark([&] { Post("/api/sensors/0/dark", ""); });
    Tricklers slow(port_, 3, 1000ms);
    Socket stream(port_);
    ASSERT_TRUE(stream.Send(lxviewtest::RequestText(port_, "GET", "/api/events")));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(server_->streams(), 1);
    // Then a scan of ten seconds, under way when the stop comes.
    fake_.scanTime = 10000000us;
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"paused": false})").status, 200);
    std::this_thread::sleep_for(300ms);

    const double stopMs = MillisecondsFor([&] {
        station_->RequestStop();
        server_->Stop();
        serving_.join();
        station_->Stop();
    });
    std::printf("the server and the station stopped in %.1f ms\n", stopMs);
    // Wall clock: only time tells a stop at once from one that waited for the scan (10 s) or the dark; generous for a
    // loaded machine.
    EXPECT_LT(stopMs, 3000.0);
    EXPECT_TRUE(fake_.cancelled.load());
    server_.reset();
    dark.join();
}

}  // namespace
