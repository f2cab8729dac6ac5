// The server in-process over one fake sensor, on a free port of 127.0.0.1,
// for the tests that talk to it over real sockets.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "fake_sensor.h"
#include "lxview/server.h"
#include "raw_http.h"

namespace lxviewtest {

// Serve builds a Station over a FakeSensor made from fake_ and a Server on a free port, starts the
// station, then runs the server's Serve on its own thread. TearDown undoes this: it stops the
// server, joins that thread, and stops the station last.
class ViewerTest : public ::testing::Test {
protected:
    void Serve(std::string token = {}) {
        lxview::Settings initial;
        initial.exposure = 10;
        // The factory ignores its string argument and builds each sensor from fake_.
        station_ = std::make_unique<lxview::Station>(
            0, "/dev/fake", [this](std::string&) { return std::make_unique<FakeSensor>(fake_); }, initial, notifier_);
        server_ = std::make_unique<lxview::Server>(std::vector<lxview::Station*>{station_.get()}, lxview::Access(token),
                                                   notifier_);
        std::string error;
        // Port 0 lets the system choose a free port, and Bind returns the port it got, with
        // `error` filled in when it fails.
        port_ = server_->Bind("127.0.0.1", 0, error);
        // A failed ASSERT returns only from Serve; the calling test goes on, with port_ not above
        // 0.
        ASSERT_GT(port_, 0) << error;
        station_->Start();
        serving_ = std::thread([this] { server_->Serve(); });
    }
    void TearDown() override {
        // Stop comes before join, so that Serve returns and the join does not wait forever.
        if (server_) server_->Stop();
        if (serving_.joinable()) serving_.join();
        if (station_) station_->Stop();
    }

    Answer Get(const std::string& target, const std::string& fields = {}) {
        return lxviewtest::Get(port_, target, fields);
    }
    Answer Post(const std::string& target, const std::string& body, const std::string& fields = {}) {
        return lxviewtest::Post(port_, target, body, fields);
    }
    std::string HostField() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

    // Waits until the station has published a frame for which `accept` holds.
    nlohmann::json FrameWhere(const std::function<bool(const nlohmann::json&)>& accept) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls Latest every 5 ms. A frame that is not valid JSON makes parse throw, and after 5 s
        // the call records a failure and returns null JSON.
        while (std::chrono::steady_clock::now() < deadline) {
            std::uint64_t number = 0;
            const auto frame = station_->Latest(number);
            if (frame) {
                nlohmann::json j = nlohmann::json::parse(*frame);
                if (accept(j)) return j;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no such frame within 5 s";
        return nlohmann::json();
    }

    FakeState fake_;
    lxview::Notifier notifier_;
    std::unique_ptr<lxview::Station> station_;
    std::unique_ptr<lxview::Server> server_;
    std::thread serving_;
    int port_ = 0;
};

}  // namespace lxviewtest
