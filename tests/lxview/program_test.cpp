// The lxview program end to end with its emulator (--sim): how it stops
// with busy clients, what --open hands the browser in token mode, and the
// curl examples of docs/lxview.md run as written.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "raw_http.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lxviewtest::Socket;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// A fresh directory, removed with what is left in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/lxview-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Children of `parent` named `name`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    for (const std::string& entry : Entries("/proc")) {
        if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile("/proc/" + entry + "/stat");
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        std::istringstream rest(stat.substr(close + 4));
        long ppid = 0;
        rest >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) found.push_back(std::stoi(entry));
    }
    return found;
}

// lxview --sim with TMPDIR (and PATH) of the test's choosing.
class Viewer {
public:
    // `sim`: lxview --sim; otherwise `extra` names the ports.
    Viewer(const std::vector<std::string>& extra, const std::string& tmpdir, const std::string& pathPrefix = {},
           bool sim = true) {
        std::vector<std::string> args = {LXVIEW_PATH, "--http-port", "0"};
        if (sim) args.insert(args.begin() + 1, "--sim");
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("PATH=", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back("TMPDIR=" + tmpdir);
        const char* path = std::getenv("PATH");
        env.push_back("PATH=" + (pathPrefix.empty() ? "" : pathPrefix + ":") +
                      (path != nullptr ? path : "/usr/bin:/bin"));
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0) return;
        err_ = tmpdir + "/../lxview-stderr-" + std::to_string(::getpid());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The first line is the page's address.
        std::string line;
        char c = 0;
        while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        url_ = line;
        const std::size_t colon = url_.rfind(':');
        if (colon != std::string::npos) port_ = std::atoi(url_.c_str() + colon + 1);
    }
    ~Viewer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!err_.empty()) ::unlink(err_.c_str());
    }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    const std::string& url() const { return url_; }
    std::string Stderr() const { return ReadFile(err_); }

    // Sends SIGTERM; true when the program ended within `limit`, with its
    // exit status in `status` and the time it took in `seconds`.
    bool Terminate(std::chrono::milliseconds limit, int& status, double& seconds) {
        const auto started = Clock::now();
        ::kill(pid_, SIGTERM);
        while (Clock::now() - started < limit) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                seconds = std::chrono::duration<double>(Clock::now() - started).count();
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string url_;
    std::string err_;
};

TEST(Program, SigtermEndsItAtOnceWithBusyClientsAndLeavesNothingBehind) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    Viewer viewer({}, tmp.path());
    ASSERT_GT(viewer.port(), 0) << viewer.Stderr();
    const int port = viewer.port();
    // The emulator runs inside lxview: no program of its own, no port.
    EXPECT_EQ(ChildrenNamed(viewer.pid(), "lxsim"), std::vector<pid_t>{});
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{});

    // Paused, with a dark asked that waits for a spectrum that does not
    // come; a client trickling its header; a stream that is not read.
    ASSERT_EQ(lxviewtest::Post(port, "/api/sensors/0/settings", R"({"paused": true})").status, 200);
    Socket dark(port);
    ASSERT_TRUE(dark.Send(lxviewtest::RequestText(port, "POST", "/api/sensors/0/dark")));
    Socket slow(port);
    ASSERT_TRUE(slow.Send("GET /api/sensors HTTP/1.1\r\nX-Slow: 1\r\n"));
    Socket stream(port, 4096);
    ASSERT_TRUE(stream.Send(lxviewtest::RequestText(port, "GET", "/api/events")));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(dark.ReadSome(10ms), "") << "the dark was answered before it could be taken";

    int status = -1;
    double seconds = 0;
    ASSERT_TRUE(viewer.Terminate(3s, status, seconds)) << "still running 3 s after SIGTERM";
    std::printf("lxview ended %.0f ms after SIGTERM\n", seconds * 1000);
    // Wall clock: only time tells an end at once from one that waited for the slow client's header time (5 s) or the
    // dark; generous for a loaded machine and for a sanitizer build's leak check at exit.
    EXPECT_LT(seconds, 2.0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{}) << "left in TMPDIR";
}

// A port that is not there is waited for by the layer: the page says why
// each try failed, and SIGTERM ends the wait at once.
TEST(Program, APortNotThereIsWaitedForAndStoppingEndsTheWait) {
    TempDir tmp;
    const std::string missing = tmp.path() + "/ttyNONE";
    Viewer viewer({missing}, tmp.path(), {}, false);
    ASSERT_GT(viewer.port(), 0) << viewer.Stderr();
    nlohmann::json sensor;
    const auto deadline = Clock::now() + 5s;
    do {
        std::this_thread::sleep_for(50ms);
        sensor = nlohmann::json::parse(lxviewtest::Get(viewer.port(), "/api/sensors").body, nullptr, false)[0];
    } while (sensor.value("why", "").empty() && Clock::now() < deadline);
    EXPECT_EQ(sensor.value("health", ""), "connecting");
    EXPECT_EQ(sensor.value("why", ""), "no such port: " + missing + " (No such file or directory)");
    std::this_thread::sleep_for(500ms);
    int status = -1;
    double seconds = 0;
    ASSERT_TRUE(viewer.Terminate(3s, status, seconds)) << "still running 3 s after SIGTERM";
    // Wall clock: only time tells an end at once from one after the layer's next try; generous as above.
    EXPECT_LT(seconds, 2.0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(Program, OpenInTokenModeHandsTheBrowserAPrivateFileNotTheToken) {
    TempDir tmp;
    TempDir bin;
    ASSERT_FALSE(tmp.path().empty());
    ASSERT_FALSE(bin.path().empty());
    // A browser opener that records what it was given and what it found.
    const std::string record = bin.path() + "/record";
    const std::string opener = bin.path() + "/xdg-open";
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\n"
               << "{ echo \"$@\"; stat -c %a \"$1\"; stat -c %a \"$(dirname \"$1\")\"; cat \"$1\"; } > '" << record
               << ".part'\nmv '" << record << ".part' '" << record << "'\n";
    }
    ::chmod(opener.c_str(), 0755);
    // 127.1 reaches the loopback but is not written as four numbers: the
    // server asks for the token.
    Viewer viewer({"--listen", "127.1", "--open"}, tmp.path(), bin.path());
    ASSERT_GT(viewer.port(), 0) << viewer.Stderr();
    const std::size_t at = viewer.url().find("?token=");
    ASSERT_NE(at, std::string::npos) << viewer.url();
    const std::string token = viewer.url().substr(at + 7);
    ASSERT_EQ(token.size(), 32u);

    const auto deadline = Clock::now() + 5s;
    while (::access(record.c_str(), F_OK) != 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::istringstream lines(ReadFile(record));
    std::string argument, fileMode, dirMode;
    std::getline(lines, argument);
    std::getline(lines, fileMode);
    std::getline(lines, dirMode);
    const std::string page((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    EXPECT_EQ(argument.find(token), std::string::npos) << "the token is on the opener's command line";
    EXPECT_EQ(argument.rfind(tmp.path() + "/lxview-", 0), 0u) << argument;
    EXPECT_EQ(fileMode, "600");
    EXPECT_EQ(dirMode, "700");
    EXPECT_NE(page.find("url=" + viewer.url() + "\""), std::string::npos) << page;

    int status = -1;
    double seconds = 0;
    ASSERT_TRUE(viewer.Terminate(3s, status, seconds));
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{}) << "left in TMPDIR";
}

// The lines of docs/lxview.md's shell example: each command, and the
// output the docs show after it, if any.
struct Example {
    std::string command;
    std::string shown;
};

std::vector<Example> DocumentedCurlExamples() {
    std::vector<Example> examples;
    std::istringstream docs(ReadFile(LXVIEW_DOCS));
    std::string line;
    bool inBlock = false;
    while (std::getline(docs, line)) {
        if (line == "From a shell:") {
            inBlock = true;
            continue;
        }
        if (!inBlock) continue;
        if (line.empty() && !examples.empty()) break;
        if (line.rfind("    curl ", 0) == 0)
            examples.push_back({line.substr(4), ""});
        else if (line.rfind("    ", 0) == 0 && !examples.empty())
            examples.back().shown = line.substr(4);
    }
    return examples;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A dark lxcapture saved, loaded into lxview and saved from it: the same
// file, byte for byte (both are the layer's writer over the same emulator).
TEST(Program, ADarkFromLxcaptureComesBackTheSameFile) {
    TempDir tmp;
    const std::string dark = tmp.path() + "/dark.csv";
    const std::string command = std::string("'") + LXCAPTURE_PATH + "' --sim --average 3 --boxcar 2 --save-dark '" +
                                dark + "' --light-blocked 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string file = ReadFile(dark);
    ASSERT_EQ(file.rfind("# device: LX5 00012345\n", 0), 0u) << file.substr(0, 100);
    Viewer viewer({}, tmp.path());
    ASSERT_GT(viewer.port(), 0) << viewer.Stderr();
    // Once the emulator is open.
    const auto deadline = Clock::now() + 10s;
    while (lxviewtest::Get(viewer.port(), "/api/sensors").body.find("\"health\":\"live\"") == std::string::npos &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const lxviewtest::Answer loaded = lxviewtest::Post(viewer.port(), "/api/sensors/0/dark/load?name=dark.csv", file);
    ASSERT_EQ(loaded.status, 200) << loaded.body;
    const lxviewtest::Answer saved = lxviewtest::Get(viewer.port(), "/api/sensors/0/dark.csv");
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.body, file);
}

TEST(Program, TheDocumentedCurlExamplesWork) {
    TempDir tmp;
    Viewer viewer({}, tmp.path());
    ASSERT_GT(viewer.port(), 0) << viewer.Stderr();
    const std::vector<Example> examples = DocumentedCurlExamples();
    ASSERT_GE(examples.size(), 5u);
    TempDir work;
    for (const Example& example : examples) {
        std::string command = Replaced(example.command, "localhost:8090", "localhost:" + std::to_string(viewer.port()));
        // The stream never ends by itself.
        const bool stream = command.find("/api/events") != std::string::npos;
        if (stream) command = Replaced(command, "curl ", "curl --max-time 2 ");
        SCOPED_TRACE(command);
        const std::string output = work.path() + "/output";
        const auto started = Clock::now();
        const bool redirected = command.find(" > ") != std::string::npos;
        const int status =
            std::system(("cd '" + work.path() + "' && " + command + (redirected ? "" : " > '" + output + "'")).c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const std::string text = ReadFile(output);
        // curl ends the stream with 28 (time-out) after 2 s.
        EXPECT_EQ(WEXITSTATUS(status), stream ? 28 : 0);
        // Wall clock: a bound for a hang; the stream ends by curl's own 2 s, a dark of 10 scans of 200 ms takes 2 s and
        // a bit.
        EXPECT_LT(seconds, stream ? 4.0 : 5.0);
        if (!example.shown.empty()) {
            EXPECT_EQ(text, example.shown);
        } else if (stream) {
            EXPECT_EQ(text.rfind("event: status\ndata: ", 0), 0u) << text.substr(0, 80);
            EXPECT_NE(text.find("event: spectrum\ndata: "), std::string::npos);
        } else if (!redirected) {
            EXPECT_FALSE(text.empty());
            const auto j = nlohmann::json::parse(text, nullptr, false);
            EXPECT_FALSE(!j.is_discarded() && j.is_object() && j.contains("error")) << text;
        }
    }
    const std::string csv = ReadFile(work.path() + "/spectrum.csv");
    EXPECT_EQ(csv.rfind("# device: ", 0), 0u) << csv.substr(0, 80);
    EXPECT_NE(csv.find("\npixel,wavelength_nm,counts\n1,"), std::string::npos) << csv.substr(0, 800);
    const std::string state = lxviewtest::Get(viewer.port(), "/api/sensors").body;
    const auto sensors = nlohmann::json::parse(state, nullptr, false);
    ASSERT_FALSE(sensors.is_discarded());
    EXPECT_EQ(sensors[0]["settings"]["exposure"], 200);
    EXPECT_EQ(sensors[0]["dark"], true);
}

// The lamp calibration on the latest spectrum of an emulator whose stored
// calibration is off: the true axis comes back in the answer and its file.
TEST(Program, TheLampCalibrationFitsTheLatestSpectrum) {
    TempDir tmp;
    Viewer viewer({"--sim-options", "--source hg,ar --wrong-calibration 3:1.003"}, tmp.path());
    ASSERT_GT(viewer.port(), 0) << viewer.Stderr();
    EXPECT_EQ(lxviewtest::Post(viewer.port(), "/api/sensors/0/lamp", R"({"lamp": "xe"})").body,
              R"x({"error":"no built-in lamp 'xe' (ar, hg, ne, or several joined with commas)"})x");
    ASSERT_EQ(lxviewtest::Post(viewer.port(), "/api/sensors/0/settings", R"({"average": 4})").status, 200);
    // A spectrum of 4 scans after the setting: the next but one frame.
    const auto deadline = Clock::now() + 10s;
    lxviewtest::Answer answer;
    nlohmann::json fit;
    do {
        std::this_thread::sleep_for(200ms);
        answer = lxviewtest::Post(viewer.port(), "/api/sensors/0/lamp", R"({"lamp": "hg,ar"})");
        fit = nlohmann::json::parse(answer.body, nullptr, false);
    } while ((answer.status != 200 || !fit.value("accepted", false)) && Clock::now() < deadline);
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_TRUE(fit["accepted"].get<bool>()) << answer.body;
    EXPECT_LE(fit["rms_nm"].get<double>(), 0.05) << fit["table"].get<std::string>();
    const std::vector<double> a = fit["coefficients"].get<std::vector<double>>();
    for (int pixel = 1; pixel <= 512; pixel += 73)
        EXPECT_NEAR(((a[0] * pixel + a[1]) * pixel + a[2]) * pixel + a[3],
                    ((1.5e-9 * pixel - 1.1e-4) * pixel + 1.345) * pixel + 338.6, 0.05)
            << pixel;
    const auto file = nlohmann::json::parse(fit["calibration"].get<std::string>(), nullptr, false);
    EXPECT_EQ(file["serial_number"], "00012345");
    EXPECT_EQ(file["coefficients"], fit["coefficients"]);
}

}  // namespace
