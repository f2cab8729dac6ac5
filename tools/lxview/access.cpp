/*
 * Decides whether one HTTP request may be served, from its method, Host, Origin, cookie,
 * Authorization header and query token. Check refuses a foreign Host when no token is set, then a
 * request other than GET or HEAD whose Origin is not this server, and only then looks for the
 * token in the cookie, the Bearer header and the query, in that order. CookieName and Cookie build
 * the per-port cookie that carries the token once a query token was accepted.
 */
#include "lxview/access.h"

#include <random>

#include "lxview/loopback.h"

namespace lxview {
namespace {

// Unequal sizes return at once; for equal sizes every byte is visited and its difference ORed into
// diff, so the loop never stops early.
bool SameText(const std::string& a, const std::string& b) {
    // Time independent of where they differ.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Returns the value of the first pair whose name matches exactly, or empty when there is none. The
// key includes '=', so the name "lxview_token_80" does not match a pair "lxview_token_8080=x".
// Example: "a=1; lxview_token_8080=abc" with name lxview_token_8080 gives "abc".
std::string CookieValue(const std::string& header, const std::string& name) {
    const std::string key = name + "=";
    std::size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
        std::size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        if (header.compare(at, key.size(), key) == 0) return header.substr(at + key.size(), end - at - key.size());
        at = end;
    }
    return {};
}

}  // namespace

Verdict Access::Check(const AccessRequest& r) const {
    // Without a token, loopback is the only barrier, so the Host header must name a loopback
    // address with our port; with a token any Host is accepted here.
    if (token_.empty() && !IsLoopbackAuthority(r.host, port_)) return Verdict::ForeignHost;
    // A browser names the page a POST comes from; it must be ours.
    if (r.method != "GET" && r.method != "HEAD" && !r.origin.empty()) {
        static const std::string kScheme = "http://";
        const bool ours = r.origin.compare(0, kScheme.size(), kScheme) == 0 &&
                          (token_.empty() ? IsLoopbackAuthority(r.origin.substr(kScheme.size()), port_)
                                          : r.origin.substr(kScheme.size()) == r.host);
        if (!ours) return Verdict::ForeignOrigin;
    }
    // Reached only on loopback without a token, after the Host and Origin checks.
    if (token_.empty()) return Verdict::Allowed;
    // token_ is not empty here, so an absent cookie, which gives an empty value, never matches.
    if (SameText(CookieValue(r.cookie, CookieName()), token_)) return Verdict::Allowed;
    if (SameText(r.authorization, "Bearer " + token_)) return Verdict::Allowed;
    // Only the query token asks the caller to set the cookie, so the token needs to appear in a
    // URL just once; cookie and Bearer are tried first.
    if (SameText(r.queryToken, token_)) return Verdict::AllowedSetCookie;
    return Verdict::NoToken;
}

// The port in the name keeps two servers on one host from overwriting each other's cookie, since
// cookies are not kept apart by port.
std::string Access::CookieName() const { return "lxview_token_" + std::to_string(port_); }

std::string Access::Cookie() const { return CookieName() + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict"; }

std::string Access::NewToken() {
    std::random_device source;
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    // Each digit takes the low four bits of one random_device draw.
    for (int i = 0; i < 32; ++i) token += kHex[source() & 15u];
    return token;
}

// Allowed verdicts have no refusal message and yield an empty string.
const char* VerdictMessage(Verdict verdict) {
    switch (verdict) {
        case Verdict::NoToken:
            return "this server needs the token it printed: open the URL with ?token=...";
        case Verdict::ForeignOrigin:
            return "refused: the request comes from another site's page";
        case Verdict::ForeignHost:
            return "refused: this server answers only to a loopback address";
        case Verdict::Allowed:
        case Verdict::AllowedSetCookie:
            break;
    }
    return "";
}

}  // namespace lxview
