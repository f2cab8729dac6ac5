/*
 * Routes every HTTP request for the page, the control API and the event stream. Access is judged
 * twice: Screen refuses the request (401 when no token was given, 403 otherwise), and Handle asks
 * again only to learn whether to attach the access cookie. Handle dispatches to the capped event
 * stream, the sensor list, the per-sensor routes parsed from /api/sensors/<digits>/<rest>, the
 * embedded assets, or a 404. HandleSensor answers downloads, lamp fits and settings at once, but
 * hands loads and actions to the Station, whose thread answers later through a callback holding
 * the shared reply. Every response is built by Respond, so all of them carry the same protective
 * header fields.
 */
#include "lxview/server.h"

#include <chrono>

#include "lxview/assets.h"
#include "lxview/controls.h"
#include "lxview/event_stream.h"
#include "lxview/http_server.h"

namespace lxview {
namespace {

// How long an action (dark, reference, exposure search) is waited for
// before the page is told it will be done with a later spectrum.
constexpr auto kActionLimit = std::chrono::seconds(30);

// Every answer carries these: nothing is cached, nothing sniffed, no other
// site may frame the page (its requests would carry our Origin) or learn
// our address (with its token) from a link.
HttpResponse Respond(int status, std::string contentType, std::string body) {
    HttpResponse r;
    r.status = status;
    r.contentType = std::move(contentType);
    r.body = std::move(body);
    r.fields = {{"Cache-Control", "no-store"},
                {"X-Content-Type-Options", "nosniff"},
                {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
                {"X-Frame-Options", "DENY"},
                {"Referrer-Policy", "no-referrer"}};
    return r;
}

// dump(-1, ...) writes one compact line with non-ASCII kept as UTF-8. The replace handler puts
// U+FFFD in place of invalid UTF-8 bytes; without it nlohmann::json throws on them.
HttpResponse Json(int status, const nlohmann::json& body) {
    // Text from a request (a path) may hold any bytes: never a reason to fail.
    return Respond(status, "application/json", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Every refusal has the same shape, a JSON object {"error": message}, and the same header fields
// as any other answer.
HttpResponse Refuse(int status, const std::string& message) { return Json(status, {{"error", message}}); }

// An empty cookie adds no field, so callers can pass Handle's cookie string along whether or not
// one is due.
HttpResponse WithCookie(HttpResponse response, const std::string& cookie) {
    if (!cookie.empty()) response.fields.emplace_back("Set-Cookie", cookie);
    return response;
}

// Accepts 1 to 9 ASCII digits and nothing else, so signs, spaces and empty ids never reach Find.
// Nine digits cannot overflow an int.
bool AllDigits(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// The HTTP server calls back into this object as its handler, which is why http_ is built last in
// the list.
Server::Server(std::vector<Station*> stations, Access access, Notifier& notifier)
    : stations_(std::move(stations)),
      access_(std::move(access)),
      notifier_(notifier),
      http_(std::make_unique<HttpServer>(static_cast<HttpHandler&>(*this))) {}

// Stops serving before any member is destroyed; http_, being the last member, is then destroyed
// first.
Server::~Server() { Stop(); }

// Only a positive result reaches access_, and it is the port actually bound: asking for 0 tells
// access_ whatever free port the system picked. A failure (-1) leaves access_ as it was.
int Server::Bind(const std::string& address, int port, std::string& error) {
    const int bound = http_->Bind(address, port, error);
    if (bound > 0) access_.SetPort(bound);
    return bound;
}

void Server::Serve() { http_->Serve(); }

void Server::Stop() {
    if (http_) http_->Stop();
}

int Server::connections() const { return http_->connections(); }

// Compares the decimal text of each id, so "07" matches no station, even though 7 may exist.
Station* Server::Find(const std::string& id) const {
    for (Station* s : stations_)
        if (std::to_string(s->id()) == id) return s;
    return nullptr;
}

// Gathers the header fields and the "token" query parameter that Access judges; the verdict is
// entirely access_'s.
Verdict Server::Check(const HttpRequest& request) const {
    AccessRequest a;
    a.method = request.method;
    a.host = request.Field("Host");
    a.origin = request.Field("Origin");
    a.queryToken = request.Query("token");
    a.cookie = request.Field("Cookie");
    a.authorization = request.Field("Authorization");
    return access_.Check(a);
}

// Both Allowed verdicts return no response, letting the request go on to Handle.
std::optional<HttpResponse> Server::Screen(const HttpRequest& head) {
    const Verdict verdict = Check(head);
    if (verdict == Verdict::Allowed || verdict == Verdict::AllowedSetCookie) return std::nullopt;
    return Refuse(verdict == Verdict::NoToken ? 401 : 403, VerdictMessage(verdict));
}

// The HTTP layer's own refusals get the same JSON shape and header fields as this file's.
HttpResponse Server::Refusal(int status, const std::string& why) { return Refuse(status, why); }

void Server::Handle(const HttpRequest& request, std::shared_ptr<HttpReply> reply) {
    // Screen's verdict is not kept, so access is checked again here, only to learn whether the
    // cookie must be set on this answer.
    const std::string cookie = Check(request) == Verdict::AllowedSetCookie ? access_.Cookie() : std::string();
    auto send = [&](HttpResponse r) { reply->Send(WithCookie(std::move(r), cookie)); };
    const std::string path = request.Path();
    const bool get = request.method == "GET";

    if (get && path == "/api/events") {
        // The slot is taken before the comparison, so concurrent requests can never push the count
        // past kMaxStreams. On refusal it is given back at once; otherwise streams_ goes to the
        // EventStream along with the slot.
        if (++streams_ > kMaxStreams) {
            --streams_;
            return send(Refuse(503, "too many pages open"));
        }
        HttpResponse head = Respond(200, "text/event-stream", "");
        // Asks a buffering proxy in front of the server to pass events through as they are
        // written.
        head.fields.emplace_back("X-Accel-Buffering", "no");
        reply->Stream(WithCookie(std::move(head), cookie),
                      std::make_unique<EventStream>(stations_, notifier_, streams_));
        return;
    }
    if (get && path == "/api/sensors") {
        nlohmann::json all = nlohmann::json::array();
        for (const Station* s : stations_) all.push_back(s->Describe(true));
        return send(Json(200, all));
    }
    static const std::string kSensors = "/api/sensors/";
    // The id runs up to the next slash, and rest keeps that slash. For example,
    // "/api/sensors/2/dark/clear" gives id "2" and rest "/dark/clear", while "/api/sensors/2"
    // gives an empty rest, which is not known.
    if (path.compare(0, kSensors.size(), kSensors) == 0) {
        const std::size_t slash = path.find('/', kSensors.size());
        const std::string id = path.substr(kSensors.size(), slash - kSensors.size());
        const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
        // Routes are known only with their method, so a GET to a POST route falls through to the
        // 404 at the end.
        const bool known =
            (get && (rest == "/spectrum.csv" || rest == "/dark.csv" || rest == "/reference.csv")) ||
            (request.method == "POST" && (rest == "/settings" || rest == "/auto" || rest == "/dark" ||
                                          rest == "/dark/clear" || rest == "/dark/load" || rest == "/reference" ||
                                          rest == "/reference/clear" || rest == "/reference/load" || rest == "/lamp"));
        // An unknown route or a non-digit id falls through to the asset and 404 checks. Only a
        // well-formed route whose id is not found gets "no sensor".
        if (AllDigits(id) && known) {
            Station* station = Find(id);
            if (station == nullptr) return send(Refuse(404, "no sensor " + id));
            // The reply and cookie are passed on because some routes answer later, from the
            // station's thread.
            return HandleSensor(request, *station, rest, reply, cookie);
        }
    }
    if (get) {
        // The page: only the embedded files, by name.
        if (const Asset* asset = FindAsset(path))
            return send(Respond(200, ContentType(asset->name), std::string(asset->data, asset->size)));
        // Browsers ask for an icon; there is none.
        if (path == "/favicon.ico") return send(Respond(204, "", ""));
    }
    send(Refuse(404, "no such page: " + path));
}

// Downloads, the lamp fit and settings are answered here, on the server's thread. Loads and the
// actions are queued on the station and answered when it has done them.
void Server::HandleSensor(const HttpRequest& request, Station& station, const std::string& rest,
                          const std::shared_ptr<HttpReply>& reply, const std::string& cookie) {
    auto send = [&](HttpResponse r) { reply->Send(WithCookie(std::move(r), cookie)); };
    std::string error;
    if (rest == "/spectrum.csv") {
        const std::string csv = station.Csv();
        // Before the station's first spectrum there is nothing to write, so the request conflicts
        // with the current state (409).
        if (csv.empty()) return send(Refuse(409, "no spectrum yet"));
        HttpResponse r = Respond(200, "text/csv", csv);
        r.fields.emplace_back("Content-Disposition",
                              "attachment; filename=\"spectrum-" + std::to_string(station.id()) + ".csv\"");
        return send(std::move(r));
    }
    if (rest == "/dark.csv" || rest == "/reference.csv") {
        // The layer's spectrum file, as lxcapture --save-dark writes it.
        const bool dark = rest == "/dark.csv";
        const std::string file = station.StoredFile(dark);
        // StoredFile gives an empty string when nothing of that kind is held.
        if (file.empty()) return send(Refuse(409, dark ? "no dark is held" : "no reference is held"));
        HttpResponse r = Respond(200, "text/csv", file);
        r.fields.emplace_back("Content-Disposition", std::string("attachment; filename=\"") +
                                                         (dark ? "dark-" : "reference-") +
                                                         std::to_string(station.id()) + ".csv\"");
        return send(std::move(r));
    }
    if (rest == "/dark/load" || rest == "/reference/load") {
        // The body is the file; the layer reads and checks it. Its name is a
        // label for the messages and the files' header, never a path here.
        const bool dark = rest == "/dark/load";
        lxstation::StoredSpectrum stored;
        if (!lxstation::ReadStoredSpectrumText(request.body, UploadName(request.Query("name")), stored, error))
            return send(Refuse(400, error));
        // Checked here so a mismatched file answers 400. Load repeats the same check, and if it
        // fails there, the request answers 503 at 284.
        if (!station.Fits(stored, error)) return send(Refuse(400, error));
        Station* s = &station;
        const bool begun = station.Load(
            dark, stored,
            [reply, s, cookie](bool ok, const std::string& why) {
                reply->Send(WithCookie(ok ? Json(200, s->Describe(false)) : Refuse(400, why), cookie));
            },
            error);
        // Load refuses when the server is stopping, when another request for this sensor is under
        // way, or when the file no longer fits.
        if (!begun) send(Refuse(503, error));
        return;
    }
    if (rest == "/lamp") {
        // On the latest spectrum, on this thread: the fit never talks to the sensor.
        lxspectra::LampLineList lines;
        if (!ParseLamp(request.body, lines, error)) return send(Refuse(400, error));
        nlohmann::json fit;
        // The only failure after parsing is that no spectrum has arrived yet (409).
        if (!station.LampCalibration(lines, fit, error)) return send(Refuse(409, error));
        return send(Json(200, fit));
    }
    if (rest == "/settings") {
        Settings next;
        // The station's current settings are passed in together with the body.
        if (!ParseSettings(request.body, station.settings(), next, error)) return send(Refuse(400, error));
        // Refused when a value is outside the model's limits, or when a mode other than counts is
        // chosen with no reference held.
        if (!station.Apply(next, error)) return send(Refuse(400, error));
        return send(Json(200, station.Describe(false)));
    }

    // The actions: done on the station's thread, answered when done.
    // Those without a parameter take no body (any body is ignored).
    int percent = 0;
    // This value stays only for "/auto"; every other path reaching here sets its own action.
    Station::Action action = Station::Action::AutoExposure;
    if (rest == "/auto") {
        if (!ParseTarget(request.body, percent, error)) return send(Refuse(400, error));
    } else {
        const bool dark = rest.rfind("/dark", 0) == 0;
        // Here rest is one of "/auto", "/dark", "/dark/clear", "/reference" or "/reference/clear".
        // For example, "/reference/clear" does not start with "/dark" and ends with "/clear",
        // giving ClearReference; "/dark" is only 5 characters long, giving TakeDark.
        const bool clear = rest.size() > 6 && rest.compare(rest.size() - 6, 6, "/clear") == 0;
        action = dark ? (clear ? Station::Action::ClearDark : Station::Action::TakeDark)
                      : (clear ? Station::Action::ClearReference : Station::Action::TakeReference);
    }
    // Armed before the action is queued, so an action still running after 30 s is answered 503
    // with that message.
    reply->SendIfLate(kActionLimit,
                      WithCookie(Refuse(503, "no spectrum within " + std::to_string(kActionLimit.count()) +
                                                 " s; it is done with the next one"),
                                 cookie));
    Station* s = &station;
    const bool begun = station.Begin(
        action, percent,
        [reply, s, cookie](bool ok, const std::string& why) {
            reply->Send(WithCookie(ok ? Json(200, s->Describe(false)) : Refuse(503, why), cookie));
        },
        error);
    // Begin refuses while another request is pending or while the station is stopping.
    if (!begun) send(Refuse(503, error));
}

}  // namespace lxview
