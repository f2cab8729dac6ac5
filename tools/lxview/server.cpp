#include "lxview/server.h"

#include <httplib.h>

#include <chrono>

#include "lxview/assets.h"
#include "lxview/controls.h"

namespace lxview {
namespace {

using namespace std::chrono_literals;

// Worker threads: every open stream holds one.
constexpr int kThreads = Server::kMaxStreams + 16;
// A stream that sent nothing for this long sends a comment line, so that a
// closed page is noticed.
constexpr auto kKeepAlive = 2s;
// How long an action (dark, reference, exposure search) is waited for.
constexpr auto kActionLimit = 30s;

void Reply(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& message) {
    Reply(res, status, {{"error", message}});
}

std::string StatusText(const std::vector<Station*>& stations) {
    nlohmann::json all = nlohmann::json::array();
    for (const Station* s : stations) all.push_back(s->Describe(false));
    return all.dump();
}

}  // namespace

Server::Server(std::vector<Station*> stations, Access access, Notifier& notifier)
    : stations_(std::move(stations)),
      access_(std::move(access)),
      notifier_(notifier),
      http_(std::make_unique<httplib::Server>()) {
    http_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    http_->set_write_timeout(2, 0);
    http_->set_read_timeout(5, 0);
    http_->set_keep_alive_timeout(2);
    http_->set_payload_max_length(64 * 1024);
    Routes();
}

Server::~Server() { Stop(); }

int Server::Bind(const std::string& address, int port, std::string& error) {
    const int bound = port == 0 ? http_->bind_to_any_port(address) : (http_->bind_to_port(address, port) ? port : -1);
    if (bound < 0) error = "cannot serve on " + address + " port " + std::to_string(port);
    return bound;
}

void Server::Serve() { http_->listen_after_bind(); }

void Server::Stop() {
    stopping_ = true;
    if (http_) http_->stop();
}

Station* Server::Find(const std::string& id) const {
    for (Station* s : stations_)
        if (std::to_string(s->id()) == id) return s;
    return nullptr;
}

void Server::Routes() {
    httplib::Server& http = *http_;

    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy", "default-src 'self'");
        AccessRequest a;
        a.method = req.method;
        a.host = req.get_header_value("Host");
        a.origin = req.get_header_value("Origin");
        a.queryToken = req.get_param_value("token");
        a.cookie = req.get_header_value("Cookie");
        a.authorization = req.get_header_value("Authorization");
        const Verdict verdict = access_.Check(a);
        if (verdict == Verdict::AllowedSetCookie) res.set_header("Set-Cookie", access_.Cookie());
        if (verdict == Verdict::Allowed || verdict == Verdict::AllowedSetCookie)
            return httplib::Server::HandlerResponse::Unhandled;
        Refuse(res, verdict == Verdict::NoToken ? 401 : 403, VerdictMessage(verdict));
        return httplib::Server::HandlerResponse::Handled;
    });

    // The page: only the embedded files, by name.
    http.Get(R"(/|/[A-Za-z0-9_.-]+)", [](const httplib::Request& req, httplib::Response& res) {
        const Asset* asset = FindAsset(req.path);
        // Browsers ask for an icon; there is none.
        if (asset == nullptr && req.path == "/favicon.ico") {
            res.status = 204;
            return;
        }
        if (asset == nullptr) {
            Refuse(res, 404, "no such page: " + req.path);
            return;
        }
        res.set_content(asset->data, asset->size, ContentType(asset->name));
    });

    http.Get("/api/sensors", [this](const httplib::Request&, httplib::Response& res) {
        nlohmann::json all = nlohmann::json::array();
        for (const Station* s : stations_) all.push_back(s->Describe(true));
        Reply(res, 200, all);
    });

    http.Get(R"(/api/sensors/(\d+)/spectrum\.csv)", [this](const httplib::Request& req, httplib::Response& res) {
        Station* s = Find(req.matches[1]);
        if (s == nullptr) return Refuse(res, 404, "no sensor " + std::string(req.matches[1]));
        const std::string csv = s->Csv();
        if (csv.empty()) return Refuse(res, 409, "no spectrum yet");
        res.set_header("Content-Disposition", "attachment; filename=\"spectrum-" + std::to_string(s->id()) + ".csv\"");
        res.set_content(csv, "text/csv");
    });

    http.Post(R"(/api/sensors/(\d+)/settings)", [this](const httplib::Request& req, httplib::Response& res) {
        Station* s = Find(req.matches[1]);
        if (s == nullptr) return Refuse(res, 404, "no sensor " + std::string(req.matches[1]));
        Settings next;
        std::string error;
        if (!ParseSettings(req.body, s->settings(), next, error)) return Refuse(res, 400, error);
        if (!s->Apply(next, error)) return Refuse(res, 400, error);
        Reply(res, 200, s->Describe(false));
    });

    http.Post(R"(/api/sensors/(\d+)/(dark|reference)(/clear)?)",
              [this](const httplib::Request& req, httplib::Response& res) {
                  Station* s = Find(req.matches[1]);
                  if (s == nullptr) return Refuse(res, 404, "no sensor " + std::string(req.matches[1]));
                  const bool dark = req.matches[2] == "dark";
                  const bool clear = req.matches[3].matched;
                  const Station::Action action =
                      dark ? (clear ? Station::Action::ClearDark : Station::Action::TakeDark)
                           : (clear ? Station::Action::ClearReference : Station::Action::TakeReference);
                  std::string error;
                  if (!s->Do(action, 0, kActionLimit, error)) return Refuse(res, 503, error);
                  Reply(res, 200, s->Describe(false));
              });

    http.Post(R"(/api/sensors/(\d+)/auto)", [this](const httplib::Request& req, httplib::Response& res) {
        Station* s = Find(req.matches[1]);
        if (s == nullptr) return Refuse(res, 404, "no sensor " + std::string(req.matches[1]));
        int percent = 0;
        std::string error;
        if (!ParseTarget(req.body, percent, error)) return Refuse(res, 400, error);
        if (!s->Do(Station::Action::AutoExposure, percent, kActionLimit, error)) return Refuse(res, 503, error);
        Reply(res, 200, s->Describe(false));
    });

    http.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        if (++streams_ > kMaxStreams) {
            --streams_;
            return Refuse(res, 503, "too many pages open");
        }
        struct Stream {
            std::uint64_t seen = 0;
            std::vector<std::uint64_t> sent;
            std::string status;
            std::chrono::steady_clock::time_point lastWrite = std::chrono::steady_clock::now();
        };
        auto stream = std::make_shared<Stream>();
        stream->sent.assign(stations_.size(), 0);
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream](std::size_t, httplib::DataSink& sink) {
                if (stopping_) return false;
                stream->seen = notifier_.Wait(stream->seen, 250ms);
                std::string out;
                std::string status = StatusText(stations_);
                if (status != stream->status) {
                    out += "event: status\ndata: " + status + "\n\n";
                    stream->status = std::move(status);
                }
                for (std::size_t i = 0; i < stations_.size(); ++i) {
                    std::uint64_t number = 0;
                    const auto frame = stations_[i]->Latest(number);
                    if (!frame || number == stream->sent[i]) continue;
                    out += "event: spectrum\ndata: " + *frame + "\n\n";
                    stream->sent[i] = number;
                }
                const auto now = std::chrono::steady_clock::now();
                if (out.empty() && now - stream->lastWrite < kKeepAlive) return true;
                if (out.empty()) out = ": keep-alive\n\n";
                stream->lastWrite = now;
                return sink.write(out.data(), out.size());
            },
            [this](bool) { --streams_; });
    });

    http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        Refuse(res, res.status, res.status == 404 ? "no such page: " + req.path : "request refused");
    });
}

}  // namespace lxview
