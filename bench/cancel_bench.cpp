// How fast a handle's call ends when it is stopped from outside, on the real
// clock, for every export of both libraries that waits for the device (the
// cases of tests/handles, over the same counted in-process line):
//  - cancel to return: LX5CancelEx / LX9CancelEx from a second thread, 50 to
//    59 ms into the call, to the call's return;
//  - line pulled to return: the line's host functions start failing while
//    the call waits for a reply, to the call's return;
//  - line gone to return: the whole call on a line that fails from the start.
// Beside them, in the same run, the bare cost of the same kind of stop: a
// thread that polls a flag in sleeps of 5 ms (the in-process line's longest
// read wait) and of 10 ms (the LX9 exposure wait's slices), from the flag
// set to the thread's return, measured once beside each case (as often as
// all the cases' cancels together, so that the worst of each has had the
// same chances to meet a stall of the machine). Rounds go over all the cases in turn, so that a
// change of load touches each alike; median and maximum over the rounds.
//
// usage: lx_cancel_bench [--rounds N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stop_cases.h"

namespace {

using Clock = std::chrono::steady_clock;
using stopcases::Case;
using stopcases::Mode;
using stopcases::Sensor;

// How far into the call the stop comes: 50 ms and a few more that change
// from round to round, so that the stop falls at every point of a 5 or
// 10 ms sleep in turn rather than always at the same one.
std::chrono::milliseconds IntoCall(int round) { return std::chrono::milliseconds(50 + round * 3 % 10); }
// What the libraries promise for a cancel (docs/api.md).
constexpr double PROMISED_MS = 50.0;

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "lx_cancel_bench: %s\n", message.c_str());
    std::exit(2);
}

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The call on a thread of its own, stopped by `stop` once it is under way
// (its first host call made) and `into` into it; from the stop to the
// call's return, in ms.
template <class Stop>
double StopDuringCall(const Case& c, Mode during, std::chrono::milliseconds into, Stop stop,
                      std::int32_t expectedError) {
    std::unique_ptr<Sensor> sensor = c.make();
    if (c.initFirst && sensor->Init() != 1) Die(std::string(c.name) + ": the initialisation failed");
    sensor->line().SetMode(during);
    const std::uint64_t before = sensor->line().HostCalls();
    std::int32_t result = -1;
    Clock::time_point end;
    std::thread worker([&] {
        result = c.call(*sensor);
        end = Clock::now();
    });
    while (sensor->line().HostCalls() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(into);
    const Clock::time_point stopped = Clock::now();
    stop(*sensor);
    worker.join();
    if (result != 0 || sensor->LastError() != expectedError)
        Die(std::string(c.name) + ": the call was not stopped (result " + std::to_string(result) + ", last error " +
            std::to_string(sensor->LastError()) + ")");
    return MsBetween(stopped, end);
}

double LineGone(const Case& c) {
    std::unique_ptr<Sensor> sensor = c.make();
    if (c.initFirst && sensor->Init() != 1) Die(std::string(c.name) + ": the initialisation failed");
    sensor->line().SetMode(Mode::Gone);
    const Clock::time_point start = Clock::now();
    const std::int32_t result = c.call(*sensor);
    const Clock::time_point end = Clock::now();
    if (result != 0 || sensor->LastError() != LX_LINE_GONE) Die(std::string(c.name) + ": the call ran on");
    return MsBetween(start, end);
}

// A thread that polls a flag in sleeps of `slice`, stopped `into` after it
// began: from the flag set to its return, in ms.
double BarePoll(std::chrono::milliseconds slice, std::chrono::milliseconds into) {
    std::atomic<bool> flag{false};
    Clock::time_point end;
    std::thread poller([&] {
        while (!flag.load()) std::this_thread::sleep_for(slice);
        end = Clock::now();
    });
    std::this_thread::sleep_for(into);
    const Clock::time_point set = Clock::now();
    flag = true;
    poller.join();
    return MsBetween(set, end);
}

struct Figure {
    std::vector<double> ms;
    double Median() const {
        if (ms.empty()) return 0;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
    double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// A median and a maximum as two cells of a table row; empty when not measured.
std::string Cells(const Figure& f) {
    if (f.ms.empty()) return "| | ";
    char text[64];
    std::snprintf(text, sizeof text, "| %.2f | %.2f ", f.Median(), f.Max());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            if (rounds < 1) Die("--rounds needs a count of at least 1");
        } else {
            Die("usage: lx_cancel_bench [--rounds N]");
        }
    }

    const std::size_t n = std::size(stopcases::kCases);
    std::vector<Figure> cancel(n), pulled(n), gone(n);
    Figure poll5, poll10;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < n; ++i) {
            const Case& c = stopcases::kCases[i];
            cancel[i].ms.push_back(StopDuringCall(
                c, c.during, IntoCall(r), [](Sensor& s) { s.Cancel(); }, LX_CANCELLED));
            if (c.during == Mode::Silent)
                pulled[i].ms.push_back(StopDuringCall(
                    c, Mode::Silent, IntoCall(r), [](Sensor& s) { s.line().SetMode(Mode::Gone); }, LX_LINE_GONE));
            gone[i].ms.push_back(LineGone(c));
            poll5.ms.push_back(BarePoll(std::chrono::milliseconds(5), IntoCall(r)));
            poll10.ms.push_back(BarePoll(std::chrono::milliseconds(10), IntoCall(r)));
        }
    }

    std::printf(
        "| call | cancel to return, median (ms) | max (ms) | line pulled to return, median (ms) | max (ms) "
        "| line gone to return, median (ms) | max (ms) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    double worst = 0;
    const char* worstName = "";
    for (std::size_t i = 0; i < n; ++i) {
        std::printf("| %s %s%s%s|\n", stopcases::kCases[i].name, Cells(cancel[i]).c_str(), Cells(pulled[i]).c_str(),
                    Cells(gone[i]).c_str());
        if (cancel[i].Max() > worst) {
            worst = cancel[i].Max();
            worstName = stopcases::kCases[i].name;
        }
    }
    std::printf("| bare poll, 5 ms sleeps %s| | | | |\n", Cells(poll5).c_str());
    std::printf("| bare poll, 10 ms sleeps %s| | | | |\n", Cells(poll10).c_str());
    std::printf("\n%d rounds; each stop comes 50 to 59 ms into the call; the bare polls %zu times each.\n", rounds,
                poll5.ms.size());
    std::printf(
        "target: every cancelled call returns within %.0f ms: worst %.2f ms (%s), %s; the bare poll in 5 ms "
        "sleeps, as many times: worst %.2f ms\n",
        PROMISED_MS, worst, worstName, worst <= PROMISED_MS ? "met" : "MISSED", poll5.Max());
    return 0;
}
