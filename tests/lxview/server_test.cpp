// The server in-process, over fake sensors and real sockets on loopback:
// what the API does. What it refuses of hostile clients: hostile_test.cpp.
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "server_fixture.h"

namespace {

using namespace std::chrono_literals;
using lxview::Access;
using lxviewtest::Answer;
using lxviewtest::ResidentKb;
using lxviewtest::Socket;
using lxviewtest::ViewerTest;
using nlohmann::json;

TEST_F(ViewerTest, RefusesBadControlsWith400AndSaysWhy) {
    Serve();
    struct Case {
        const char* path;
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        // The layer's limits of the model, with its text.
        {"settings", R"({"exposure": 0})", "exposure 0 is outside the LX5's range of 1 to 65535"},
        {"settings", R"({"exposure": 65536})", "exposure 65536 is outside the LX5's range of 1 to 65535"},
        {"settings", R"({"exposure": 1.5})", "exposure must be a whole number"},
        {"settings", R"({"exposure": "100"})", "exposure must be a whole number"},
        {"settings", R"({"exposure": 1e300})", "exposure must be a whole number"},
        {"settings", R"({"average": 0})", "average 0 is outside the LX5's range of 1 to 10000"},
        {"settings", R"({"average": 10001})", "average 10001 is outside the LX5's range of 1 to 10000"},
        {"settings", R"({"boxcar": 501})", "boxcar 501 is outside the LX5's range of 0 to 500"},
        {"settings", R"({"boxcar": true})", "boxcar must be a whole number"},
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
        const Answer res = Post(std::string("/api/sensors/0/") + c.path, c.body);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(res.Error(), c.error);
    }
    // Nothing of the refused requests was applied.
    const lxview::Settings s = station_->settings();
    EXPECT_EQ(s.exposure, 10);
    EXPECT_EQ(s.average, 1);
    EXPECT_EQ(s.mode, lxview::Mode::Counts);

    const Answer missing = Post("/api/sensors/7/settings", R"({"exposure": 5})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.Error(), "no sensor 7");
}

TEST_F(ViewerTest, ControlsChangeWhatTheSensorDoesAndWhatIsSent) {
    Serve();
    Answer res = Post("/api/sensors/0/settings", R"({"exposure": 20, "boxcar": 1})");
    ASSERT_EQ(res.status, 200) << res.body;
    FrameWhere([](const json& f) { return f["exposure"] == 20; });
    EXPECT_EQ(fake_.lastExposure.load(), 20);

    // The line at pixel 201 (601 nm) is labelled.
    json frame = FrameWhere([](const json& f) { return f["exposure"] == 20; });
    ASSERT_EQ(frame["peaks"].size(), 1u) << "one peak per line";
    EXPECT_NEAR(frame["peaks"][0]["nm"].get<double>(), 601.0, 0.5);
    EXPECT_NEAR(frame["peaks"][0]["pixel"].get<double>(), 201.0, 0.5) << "pixels from 1, as in every file";

    // Dark taken at this exposure: the values fall to about zero.
    res = Post("/api/sensors/0/dark", "{}");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_TRUE(json::parse(res.body)["dark"].get<bool>());
    frame = FrameWhere([](const json& f) { return f["dark"] == true; });
    EXPECT_NEAR(frame["values"][200].get<double>(), 0.0, 1e-6);

    // Dark at exposure 1 (the shortest the layer allows: 50 counts of line
    // over the offset), reference at 20, sample at 10: absorbance
    // log10((1000 - 50) / (500 - 50)) on the line.
    ASSERT_EQ(Post("/api/sensors/0/dark/clear", "{}").status, 200);
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"boxcar": 0})").status, 200);
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 1})").status, 200);
    ASSERT_EQ(Post("/api/sensors/0/dark", "{}").status, 200);
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 20})").status, 200);
    FrameWhere([](const json& f) { return f["exposure"] == 20; });
    ASSERT_EQ(Post("/api/sensors/0/reference", "{}").status, 200);
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 10, "mode": "absorbance"})").status, 200);
    frame = FrameWhere([](const json& f) { return f["mode"] == "absorbance" && f["exposure"] == 10; });
    EXPECT_NEAR(frame["values"][200].get<double>(), std::log10(950.0 / 450.0), 0.01);
    EXPECT_TRUE(frame["darkExposureDiffers"].get<bool>());

    // Clearing the reference goes back to counts.
    ASSERT_EQ(Post("/api/sensors/0/reference/clear", "{}").status, 200);
    EXPECT_EQ(station_->settings().mode, lxview::Mode::Counts);

    // Averaging: each frame holds that many scans.
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"average": 4})").status, 200);
    FrameWhere([](const json& f) { return f["scans"] == 4; });

    // The exposure search's result becomes the exposure.
    res = Post("/api/sensors/0/auto", R"({"target": 70})");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(station_->settings().exposure, 700);

    // Saturation is flagged.
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 5000, "average": 1})").status, 200);
    FrameWhere([](const json& f) { return f["exposure"] == 5000 && f["saturated"] == true; });

    // Paused: no more scans. A scan under way may still end, however late
    // the machine lets it: wait until none has come for 100 ms, then none
    // may come in 300 ms more. (Unpaused, one comes every 2 ms.)
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"paused": true})").status, 200);
    int before = -1;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         fake_.acquisitions.load() != before && std::chrono::steady_clock::now() < deadline;) {
        before = fake_.acquisitions.load();
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fake_.acquisitions.load(), before);

    // The current spectrum as CSV.
    const Answer csv = Get("/api/sensors/0/spectrum.csv");
    EXPECT_EQ(csv.status, 200);
    EXPECT_EQ(csv.Field("content-disposition"), "attachment; filename=\"spectrum-0.csv\"");
    // The layer's single-spectrum file, as lxcapture writes it: the header of
    // every file, then a row per pixel, pixels from 1.
    EXPECT_EQ(csv.body.rfind("# device: FAKE ", 0), 0u) << csv.body.substr(0, 60);
    EXPECT_NE(csv.body.find("\n# model: lx5\n# serial number: "), std::string::npos) << csv.body.substr(0, 300);
    // The dark taken above is named, with its exposure.
    EXPECT_NE(csv.body.find("\n# exposure: 5000 device units\n# scans per spectrum: 1\n# boxcar: 0\n# dark: taken "),
              std::string::npos)
        << csv.body.substr(0, 400);
    EXPECT_NE(
        csv.body.find(" (exposure 1 device units, 1 scan)\n# reference: none\n# coefficients: a0=0 a1=0 a2=1 a3=400 "),
        std::string::npos)
        << csv.body.substr(0, 400);
    EXPECT_NE(csv.body.find("\n# spectra: 1\n# saturated: yes (1 of 1 spectra)\npixel,wavelength_nm,counts\n"
                            "1,401.000,0.00\n2,402.000,0.00\n"),
              std::string::npos)
        << csv.body.substr(0, 600);
}

// The dark and reference held, as the layer's spectrum file (what lxcapture
// --save-dark writes), and such a file uploaded: read and checked by the
// layer, refused with its reason. The name sent is a label only.
TEST_F(ViewerTest, DarkAndReferenceFilesAreSavedAndLoaded) {
    Serve();
    FrameWhere([](const json&) { return true; });
    Answer res = Get("/api/sensors/0/dark.csv");
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.Error(), "no dark is held");

    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"average": 3, "boxcar": 1})").status, 200);
    ASSERT_EQ(Post("/api/sensors/0/dark", "{}").status, 200);
    const Answer saved = Get("/api/sensors/0/dark.csv");
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.Field("content-type"), "text/csv");
    EXPECT_EQ(saved.Field("content-disposition"), "attachment; filename=\"dark-0.csv\"");
    EXPECT_EQ(saved.body.rfind("# device: FAKE 0001\n# model: lx5\n# serial number: 0001\n# exposure: 10 device "
                               "units\n# scans per spectrum: 3\n# boxcar: 1\n# dark: none\n# reference: none\n",
                               0),
              0u)
        << saved.body.substr(0, 300);
    EXPECT_NE(saved.body.find("\n# spectra: 1\n# saturated: no\npixel,wavelength_nm,counts\n1,401.000,"),
              std::string::npos)
        << saved.body.substr(0, 600);
    ASSERT_EQ(Post("/api/sensors/0/dark/clear", "{}").status, 200);

    // Loaded back under the name given (its last part), and saved again: the same bytes.
    res = Post("/api/sensors/0/dark/load?name=C%3A%5Cdata%5Cmy%20dark.csv", saved.body, "Content-Type: text/csv\r\n");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_TRUE(json::parse(res.body)["dark"].get<bool>());
    EXPECT_EQ(Get("/api/sensors/0/dark.csv").body, saved.body);
    const json frame = FrameWhere([](const json& f) { return f["dark"] == true; });
    EXPECT_NEAR(frame["values"][10].get<double>(), 0.0, 1e-6);
    const Answer csv = Get("/api/sensors/0/spectrum.csv");
    EXPECT_NE(csv.body.find("\n# dark: my dark.csv (exposure 10 device units, 3 scans)\n"), std::string::npos)
        << csv.body.substr(0, 400);
    // The same file as a reference: the ratio modes open.
    ASSERT_EQ(Post("/api/sensors/0/reference/load?name=ref.csv", saved.body).status, 200);
    EXPECT_EQ(Get("/api/sensors/0/reference.csv").body, saved.body);
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"mode": "transmittance"})").status, 200);

    std::string other = saved.body;
    for (std::size_t at = other.find("0001"); at != std::string::npos; at = other.find("0001", at))
        other.replace(at, 4, "0002");
    struct Case {
        const char* what;
        std::string target;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"another sensor's", "dark/load?name=dark.csv", other,
         "dark.csv was taken with FAKE 0002, not with this FAKE 0001"},
        {"a ratio", "reference/load?name=a.csv", "# exposure: 10\npixel,wavelength_nm,absorbance\n1,400,0.5\n",
         "a.csv holds absorbance, not counts: a dark or a reference is one spectrum in counts, as lxcapture "
         "--save-dark writes it"},
        {"another pixel count", "dark/load?name=short.csv", saved.body.substr(0, saved.body.find("\n2,") + 1),
         "short.csv holds 1 pixels, the sensor has 512"},
        {"no name", "dark/load", "x", "the uploaded file is not a spectrum file"},
        {"a path", "dark/load?name=..%2F..%2Fetc%2Fpasswd", "x", "passwd is not a spectrum file"},
        {"line breaks", "dark/load?name=a%0D%0A%23%20dark%3A%20b.csv", "x", "a# dark: b.csv is not a spectrum file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        res = Post("/api/sensors/0/" + c.target, c.body);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(res.Error().rfind(c.error, 0), 0u) << res.Error();
    }
    // What was held stays.
    EXPECT_EQ(Get("/api/sensors/0/dark.csv").body, saved.body);
    EXPECT_EQ(station_->settings().mode, lxview::Mode::Transmittance);
}

TEST_F(ViewerTest, ServesOnlyTheEmbeddedPage) {
    Serve();
    const Answer index = Get("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("<canvas"), std::string::npos);
    EXPECT_EQ(Get("/plot.js").Field("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(Get("/favicon.ico").status, 204);
    for (const char* path : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd", "/web/app.js",
                             "/CMakeLists.txt", "/main.cpp", "/app.js/", "//etc/passwd"}) {
        SCOPED_TRACE(path);
        const Answer res = Get(path);
        EXPECT_EQ(res.status, 404);
        EXPECT_EQ(res.Error(), std::string("no such page: ") + path);
    }
}

TEST_F(ViewerTest, BeyondLoopbackEveryRequestNeedsTheToken) {
    const std::string token = Access::NewToken();
    Serve(token);
    const std::string name = "lxview_token_" + std::to_string(port_);
    for (const char* target : {"/api/sensors", "/", "/api/events", "/?token=0123"}) {
        SCOPED_TRACE(target);
        const Answer res = Get(target);
        EXPECT_EQ(res.status, 401);
        EXPECT_EQ(res.Error(), "this server needs the token it printed: open the URL with ?token=...");
    }
    EXPECT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 5})").status, 401);
    EXPECT_EQ(station_->settings().exposure, 10);

    // Once in the URL, then the cookie, whose name carries the port.
    const Answer first = Get("/?token=" + token);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.Field("set-cookie"), name + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    const std::string withCookie = "Cookie: other=1; " + name + "=" + token + "\r\n";
    EXPECT_EQ(Get("/api/sensors", withCookie).status, 200);
    EXPECT_EQ(Get("/api/sensors", "Authorization: Bearer " + token + "\r\n").status, 200);
    EXPECT_EQ(Get("/api/sensors", "Cookie: " + name + "=" + token + "0\r\n").status, 401);
    // Another server's cookie (another port) is not ours.
    EXPECT_EQ(Get("/api/sensors", "Cookie: lxview_token_1=" + token + "\r\n").status, 401);
    // The token guards: any Host is served to its holder.
    EXPECT_EQ(Get("/api/sensors", "Host: sensors.lab.example:8090\r\n" + withCookie).status, 200);

    // A POST from another site's page is refused even with the cookie.
    const Answer refused =
        Post("/api/sensors/0/settings", R"({"exposure": 5})", withCookie + "Origin: http://evil.example\r\n");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.Error(), "refused: the request comes from another site's page");
    EXPECT_EQ(station_->settings().exposure, 10);
    const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
    EXPECT_EQ(Post("/api/sensors/0/settings", R"({"exposure": 5})", withCookie + own).status, 200);
    EXPECT_EQ(station_->settings().exposure, 5);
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
    std::vector<Socket> stuck;
    for (int i = 0; i < 4; ++i) {
        stuck.emplace_back(port_, 4096);
        ASSERT_TRUE(stuck.back().Send(lxviewtest::RequestText(port_, "GET", "/api/events")));
    }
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
    // Acquisition goes on: an acquisition held up by a page that does not
    // read stops once its buffers are full, in the first second. The rate
    // itself follows the machine's load (and the sanitizers' cost), so only
    // a third of the rate alone is asked for.
    EXPECT_GT(withStuck, alone / 3) << "alone " << alone << "/s, with stuck pages " << withStuck << "/s";
#ifndef LXVIEW_INSTRUMENTED
    // The sanitizers keep freed frames in quarantine.
    EXPECT_LT(grown, 8 * 1024) << "resident memory grew by " << grown << " kB";
#endif
    // The write time-out ends them.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server_->streams() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server_->streams(), 0);
}

TEST_F(ViewerTest, APausedPageThatStopsReadingIsDroppedToo) {
    Serve();
    ASSERT_EQ(Post("/api/sensors/0/settings", R"({"paused": true})").status, 200);
    Socket stuck(port_, 4096);
    ASSERT_TRUE(stuck.Send(lxviewtest::RequestText(port_, "GET", "/api/events")));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server_->streams(), 1);
    // Nothing but keep-alives: they fill the socket, and the write that
    // cannot complete ends the stream.
    const auto started = std::chrono::steady_clock::now();
    while (server_->streams() > 0 && std::chrono::steady_clock::now() < started + 40s)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server_->streams(), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("a paused stream that stopped reading was dropped after %.1f s\n", seconds);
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
            Socket page(port_);
            if (!page.Send(lxviewtest::RequestText(port_, "GET", "/api/events"))) return;
            received[static_cast<std::size_t>(p)] = lxviewtest::SpectraWithin(page, kWanted, 10s);
        });
    }
    for (auto& t : pages) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Each page within its 10 s: pages served one after the other would
    // leave all but the first without frames (a stream never ends). 30
    // frames at about 170/s take about 0.2 s; how long it took is shown.
    for (int p = 0; p < kPages; ++p) EXPECT_EQ(received[static_cast<std::size_t>(p)], kWanted) << "page " << p;
    std::printf("20 pages had their 30 frames each after %.2f s\n", seconds);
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
    const json status = json::parse(Get("/api/sensors").body)[0];
    EXPECT_NE(status["health"], "live");
    fake_.silent = false;
    const auto back = std::chrono::steady_clock::now() + 5s;
    while (station_->health() != lxview::Health::Live && std::chrono::steady_clock::now() < back)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(station_->health(), lxview::Health::Live);
}

// The layer's same-sensor rule: after the line went, only the sensor that
// was there (name, serial number, pixels) is shown again; the banner says
// why while it is away.
TEST_F(ViewerTest, AnotherSensorOnThePortIsNotShownInPlaceOfTheOneThatWent) {
    Serve();
    FrameWhere([](const json&) { return true; });
    fake_.lineLost = true;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (station_->health() != lxview::Health::Gone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(station_->health(), lxview::Health::Gone);
    EXPECT_EQ(json::parse(Get("/api/sensors").body)[0]["why"], "the sensor on /dev/fake is gone");
    fake_.serialNumber = 2;
    fake_.lineLost = false;
    const std::string other =
        "another sensor came back on /dev/fake: FAKE 0002 with 512 pixels, not FAKE 0001 with 512";
    const auto refused = std::chrono::steady_clock::now() + 5s;
    json status;
    do {
        std::this_thread::sleep_for(20ms);
        status = json::parse(Get("/api/sensors").body)[0];
    } while (status["why"] != other && std::chrono::steady_clock::now() < refused);
    EXPECT_EQ(status["why"], other);
    EXPECT_EQ(status["health"], "gone");
    EXPECT_EQ(status["sensor"]["serial"], "0001");

    fake_.serialNumber = 1;
    const auto back = std::chrono::steady_clock::now() + 5s;
    while (station_->health() != lxview::Health::Live && std::chrono::steady_clock::now() < back)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(station_->health(), lxview::Health::Live);
}

}  // namespace
