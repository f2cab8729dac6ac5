// Who may use the server. On a loopback address anyone on this machine may
// (the Host header must name the loopback with our port, against DNS
// rebinding); beyond it every request needs the token the server printed:
// given once as ?token=..., then carried by a cookie whose name carries the
// port (or an "Authorization: Bearer" header from scripts). Requests that
// change state must come from our own page when they come from a browser:
// an Origin header, if any, must name this server (on loopback: any
// loopback name with our port; with a token: the Host the request names).
#pragma once

#include <string>

namespace lxview {

struct AccessRequest {
    std::string method;         // "GET", "POST", ...
    std::string host;           // Host header
    std::string origin;         // Origin header, empty when absent
    std::string queryToken;     // ?token=
    std::string cookie;         // Cookie header
    std::string authorization;  // Authorization header
};

enum class Verdict { Allowed, AllowedSetCookie, NoToken, ForeignOrigin, ForeignHost };

class Access {
public:
    // `token` empty: loopback only, no token. `port`: the port served, which
    // Host and Origin must name on loopback and the cookie's name carries
    // (set again with SetPort once a free port was bound).
    explicit Access(std::string token, int port = 0) : token_(std::move(token)), port_(port) {}

    void SetPort(int port) { port_ = port; }
    Verdict Check(const AccessRequest& request) const;
    const std::string& token() const { return token_; }
    // The cookie's name: two servers on one host keep theirs apart.
    std::string CookieName() const;
    // The Set-Cookie value that carries the token.
    std::string Cookie() const;

    // 32 hex digits from the system's random source.
    static std::string NewToken();

private:
    std::string token_;
    int port_ = 0;
};

// The message sent with the refusal.
const char* VerdictMessage(Verdict verdict);

}  // namespace lxview
