// Who may use the server. On a loopback address anyone on this machine may
// (the Host header must name the loopback, against DNS rebinding); beyond it
// every request needs the token the server printed: given once as
// ?token=..., then carried by a cookie (or an "Authorization: Bearer" header
// from scripts). Requests that change state must come from our own page
// when they come from a browser: an Origin header, if any, must match Host.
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
    // `token` empty: loopback only, no token.
    explicit Access(std::string token) : token_(std::move(token)) {}

    Verdict Check(const AccessRequest& request) const;
    const std::string& token() const { return token_; }
    // The Set-Cookie value that carries the token.
    std::string Cookie() const;

    // 32 hex digits from the system's random source.
    static std::string NewToken();

private:
    std::string token_;
};

// The message sent with the refusal.
const char* VerdictMessage(Verdict verdict);

}  // namespace lxview
