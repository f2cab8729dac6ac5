// The server in-process, over fake sensors and real sockets on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "fake_sensor.h"
#include "lxview/server.h"

namespace {

using namespace std::chrono_literals;
using lxview::Access;
using nlohmann::json;

// Resident memory of this process, in kB.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class ViewerTest : public ::testing::Test {
protected:
    void Serve(std::string token = {}) {
        lxview::Settings initial;
        initial.exposure = 10;
        station_ = std::make_unique<lxview::Station>(
            0, "/dev/fake", [this](std::string&) { return std::make_unique<lxviewtest::FakeSensor>(fake_); }, initial,
            notifier_);
        server_ =
            std::make_unique<lxview::Server>(std::vector<lxview::Station*>{station_.get()}, Access(token), notifier_);
        std::string error;
        port_ = server_->Bind("127.0.0.1", 0, error);
        ASSERT_GT(port_, 0) << error;
        station_->Start();
        serving_ = std::thread([this] { server_->Serve(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(40, 0);
    }
    void TearDown() override {
        if (server_) server_->Stop();
        if (serving_.joinable()) serving_.join();
        if (station_) station_->Stop();
    }

    httplib::Result Post(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
        return client_->Post(path.c_str(), headers, body, "application/json");
    }
    // Waits until the station has published a frame for which `accept` holds.
    json FrameWhere(const std::function<bool(const json&)>& accept) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::uint64_t number = 0;
            const auto frame = station_->Latest(number);
            if (frame) {
                json j = json::parse(*frame);
                if (accept(j)) return j;
            }
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "no such frame within 5 s";
        return json();
    }

    lxviewtest::FakeState fake_;
    lxview::Notifier notifier_;
    std::unique_ptr<lxview::Station> station_;
    std::unique_ptr<lxview::Server> server_;
    std::thread serving_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(ViewerTest, RefusesBadControlsWith400AndSaysWhy) {
    Serve();
    struct Case {
        const char* path;
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"settings", R"({"exposure": -1})", "exposure must be a whole number from 0 to 65535"},
        {"settings", R"({"exposure": 65536})", "exposure must be a whole number from 0 to 65535"},
        {"settings", R"({"exposure": 1.5})", "exposure must be a whole number from 0 to 65535"},
        {"settings", R"({"exposure": "100"})", "exposure must be a whole number from 0 to 65535"},
        {"settings", R"({"exposure": 1e300})", "exposure must be a whole number from 0 to 65535"},
        {"settings", R"({"average": 0})", "average must be a whole number from 1 to 1000"},
        {"settings", R"({"average": 1001})", "average must be a whole number from 1 to 1000"},
        {"settings", R"({"boxcar": 101})", "boxcar must be a whole number from 0 to 100"},
        {"settings", R"({"boxcar": true})", "boxcar must be a whole number from 0 to 100"},
        {"settings", R"({"mode": "photons"})", "mode must be one of counts, transmittance, absorbance, reflectance"},
        {"settings", R"({"paused": 1})", "paused must be true or false"},
        {"settings", R"({"gain": 2})", "unknown setting 'gain'"},
        {"settings", R"([1, 2])", "the body must be a JSON object"},
        {"settings", "exposure=5", "the body must be a JSON object"},
        {"settings", R"({"mode": "absorbance"})", "take a reference before choosing absorbance"},
        {"auto", R"({"target": 0})", "target must be a whole number from 1 to 100"},
        {"auto", R"({"target": 101})", "target must be a whole number from 1 to 100"},
        {"auto", R"({})", "the body must be {\"target\": PERCENT}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        const auto res = Post(std::string("/api/sensors/0/") + c.path, c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_EQ(json::parse(res->body).value("error", ""), c.error);
    }
    // Nothing of the refused requests was applied.
    const lxview::Settings s = station_->settings();
    EXPECT_EQ(s.exposure, 10);
    EXPECT_EQ(s.average, 1);
    EXPECT_EQ(s.mode, lxview::Mode::Counts);

    const auto missing = Post("/api/sensors/7/settings", R"({"exposure": 5})");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(ViewerTest, ControlsChangeWhatTheSensorDoesAndWhatIsSent) {
    Serve();
    auto res = Post("/api/sensors/0/settings", R"({"exposure": 20, "boxcar": 1})");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    FrameWhere([](const json& f) { return f["exposure"] == 20; });
    EXPECT_EQ(fake_.lastExposure.load(), 20);

    // The line at pixel 201 (601 nm) is labelled.
    json frame = FrameWhere([](const json& f) { return f["exposure"] == 20; });
    ASSERT_FALSE(frame["peaks"].empty());
    EXPECT_NEAR(frame["peaks"][0]["nm"].get<double>(), 601.0, 0.5);

    // Dark taken at this exposure: the values fall to about zero.
    res = Post("/api/sensors/0/dark", "{}");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_TRUE(json::parse(res->body)["dark"].get<bool>());
    frame = FrameWhere([](const json& f) { return f["dark"] == true; });
    EXPECT_NEAR(frame["values"][200].get<double>(), 0.0, 1e-6);

    // Reference at exposure 20, sample at 10: half the light, absorbance log10(2) on the line.
    ASSERT_EQ(Post("/api/sensors/0/dark/clear", "{}")->status, 200);
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"boxcar": 0})")->status, 200);
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 0})")->status, 200);
    ASSERT_EQ(Post("/api/sensors/0/dark", "{}")->status, 200);
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 20})")->status, 200);
    FrameWhere([](const json& f) { return f["exposure"] == 20; });
    ASSERT_EQ(Post("/api/sensors/0/reference", "{}")->status, 200);
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 10, "mode": "absorbance"})")->status, 200);
    frame = FrameWhere([](const json& f) { return f["mode"] == "absorbance" && f["exposure"] == 10; });
    EXPECT_NEAR(frame["values"][200].get<double>(), std::log10(2.0), 0.01);
    EXPECT_TRUE(frame["darkExposureDiffers"].get<bool>());

    // Clearing the reference goes back to counts.
    ASSERT_EQ(Post("/api/sensors/0/reference/clear", "{}")->status, 200);
    EXPECT_EQ(station_->settings().mode, lxview::Mode::Counts);

    // Averaging: each frame holds that many scans.
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"average": 4})")->status, 200);
    FrameWhere([](const json& f) { return f["scans"] == 4; });

    // The exposure search's result becomes the exposure.
    res = Post("/api/sensors/0/auto", R"({"target": 70})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(station_->settings().exposure, 700);

    // Saturation is flagged.
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 5000, "average": 1})")->status, 200);
    FrameWhere([](const json& f) { return f["exposure"] == 5000 && f["saturated"] == true; });

    // Paused: no more scans.
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"paused": true})")->status, 200);
    std::this_thread::sleep_for(50ms);
    const int before = fake_.acquisitions.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake_.acquisitions.load(), before);

    // The current spectrum as CSV.
    const auto csv = client_->Get("/api/sensors/0/spectrum.csv");
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->status, 200);
    EXPECT_EQ(csv->body.rfind("wavelength_nm,pixel,counts\n401,1,", 0), 0u) << csv->body.substr(0, 60);
}

TEST_F(ViewerTest, ServesOnlyTheEmbeddedPage) {
    Serve();
    const auto index = client_->Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_NE(index->body.find("<canvas"), std::string::npos);
    const auto script = client_->Get("/plot.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    for (const char* path : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd", "/web/app.js",
                             "/CMakeLists.txt", "/main.cpp", "/app.js/", "//etc/passwd"}) {
        SCOPED_TRACE(path);
        const auto res = client_->Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->body.find("root:"), std::string::npos);
    }
}

TEST_F(ViewerTest, BeyondLoopbackEveryRequestNeedsTheToken) {
    const std::string token = Access::NewToken();
    Serve(token);
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    EXPECT_EQ(client_->Get("/api/sensors")->status, 401);
    EXPECT_EQ(client_->Get("/")->status, 401);
    EXPECT_EQ(client_->Get("/api/events")->status, 401);
    EXPECT_EQ(client_->Get("/?token=0123")->status, 401);
    EXPECT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 5})")->status, 401);
    EXPECT_EQ(station_->settings().exposure, 10);

    // Once in the URL, then the cookie.
    const auto first = client_->Get(("/?token=" + token).c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    const std::string cookie = first->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie, "lxview_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    const httplib::Headers withCookie = {{"Cookie", "other=1; lxview_token=" + token}};
    EXPECT_EQ(client_->Get("/api/sensors", withCookie)->status, 200);
    EXPECT_EQ(client_->Get("/api/sensors", {{"Authorization", "Bearer " + token}})->status, 200);
    EXPECT_EQ(client_->Get("/api/sensors", {{"Cookie", "lxview_token=" + token + "0"}})->status, 401);

    // A POST from another site's page is refused even with the cookie.
    httplib::Headers foreign = withCookie;
    foreign.emplace("Origin", "http://evil.example");
    const auto refused = Post("/api/sensors/0/settings", R"({"exposure": 5})", foreign);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(json::parse(refused->body)["error"], "refused: the request comes from another site's page");
    EXPECT_EQ(station_->settings().exposure, 10);
    httplib::Headers own = withCookie;
    own.emplace("Origin", "http://" + host);
    EXPECT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 5})", own)->status, 200);
    EXPECT_EQ(station_->settings().exposure, 5);
}

TEST_F(ViewerTest, OnLoopbackOnlyLoopbackNamesAreServed) {
    Serve();
    EXPECT_EQ(client_->Get("/api/sensors")->status, 200);
    EXPECT_EQ(client_->Get("/api/sensors", {{"Host", "localhost:" + std::to_string(port_)}})->status, 200);
    // A page of another site whose name was pointed at 127.0.0.1.
    EXPECT_EQ(client_->Get("/api/sensors", {{"Host", "evil.example:" + std::to_string(port_)}})->status, 403);
    const auto res = Post("/api/sensors/0/settings", R"({"exposure": 5})", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(res->status, 403);
}

// Opens a stream on a raw socket and never reads from it.
int OpenStreamWithoutReading(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return -1;
    return fd;
}

TEST_F(ViewerTest, APageThatNeverReadsNeitherSlowsAcquisitionNorGrowsMemory) {
    fake_.scanTime = 1000us;
    Serve();
    // Rate without any page.
    auto scansIn = [&](std::chrono::milliseconds span) {
        const auto first = station_->scans();
        std::this_thread::sleep_for(span);
        return station_->scans() - first;
    };
    const auto alone = scansIn(1000ms);
    const long residentBefore = ResidentKb();
    std::vector<int> stuck;
    for (int i = 0; i < 4; ++i) stuck.push_back(OpenStreamWithoutReading(port_));
    for (int fd : stuck) ASSERT_GE(fd, 0);
    // Frames of about 5 kB at several hundred a second: the buffers fill
    // within the first second.
    const auto withStuck = scansIn(3000ms) / 3;
    const long grown = ResidentKb() - residentBefore;
    (void)grown;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LXVIEW_INSTRUMENTED 1
#elif __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LXVIEW_INSTRUMENTED 1
#endif
#endif
#ifdef LXVIEW_INSTRUMENTED
    // The sanitizers keep freed frames in quarantine and slow every thread:
    // only that acquisition goes on is checked.
    EXPECT_GT(withStuck, alone / 3) << "alone " << alone << "/s, with stuck pages " << withStuck << "/s";
#else
    EXPECT_GT(withStuck, alone * 8 / 10) << "alone " << alone << "/s, with stuck pages " << withStuck << "/s";
    EXPECT_LT(grown, 8 * 1024) << "resident memory grew by " << grown << " kB";
#endif
    // The write time-out ends them.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server_->streams() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server_->streams(), 0);
    for (int fd : stuck) ::close(fd);
}

TEST_F(ViewerTest, TwentyPagesAtOnceEachGetFrames) {
    fake_.scanTime = 5000us;
    Serve();
    constexpr int kPages = 20;
    constexpr int kWanted = 30;
    std::vector<int> received(kPages, 0);
    std::vector<std::thread> pages;
    const auto started = std::chrono::steady_clock::now();
    for (int p = 0; p < kPages; ++p) {
        pages.emplace_back([&, p] {
            httplib::Client page("127.0.0.1", port_);
            page.set_read_timeout(10, 0);
            std::string pending;
            page.Get("/api/events", [&](const char* data, std::size_t length) {
                pending.append(data, length);
                std::size_t at;
                while ((at = pending.find("\n\n")) != std::string::npos) {
                    if (pending.rfind("event: spectrum\n", 0) == 0) ++received[static_cast<std::size_t>(p)];
                    pending.erase(0, at + 2);
                }
                return received[static_cast<std::size_t>(p)] < kWanted;
            });
        });
    }
    for (auto& t : pages) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (int p = 0; p < kPages; ++p) EXPECT_EQ(received[static_cast<std::size_t>(p)], kWanted) << "page " << p;
    // 30 frames at about 170/s: well within 2 s for every page.
    EXPECT_LT(seconds, 2.0);
}

TEST_F(ViewerTest, ASilentSensorIsReportedAndRecovers) {
    Serve();
    FrameWhere([](const json&) { return true; });
    EXPECT_EQ(station_->health(), lxview::Health::Live);
    fake_.silent = true;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (station_->health() == lxview::Health::Live && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const lxview::Health h = station_->health();
    EXPECT_TRUE(h == lxview::Health::Gone || h == lxview::Health::Silent) << lxview::HealthName(h);
    const json status = json::parse(client_->Get("/api/sensors")->body)[0];
    EXPECT_NE(status["health"], "live");
    fake_.silent = false;
    const auto back = std::chrono::steady_clock::now() + 5s;
    while (station_->health() != lxview::Health::Live && std::chrono::steady_clock::now() < back)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(station_->health(), lxview::Health::Live);
}

}  // namespace
