/*
 * Lookups on a received request: case-insensitive field names, the path before '?', and query
 * parameters taken as sent, without percent-decoding.
 */
#include "lxview/http_exchange.h"

namespace lxview {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case-insensitive equality, without locale.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace

std::string HttpRequest::Field(const std::string& name) const {
    for (const auto& field : fields)
        if (SameName(field.first, name)) return field.second;
    return {};
}

// Without '?', find gives npos and the whole target is returned.
std::string HttpRequest::Path() const { return target.substr(0, target.find('?')); }

std::string HttpRequest::Query(const std::string& name) const {
    const std::size_t question = target.find('?');
    if (question == std::string::npos) return {};
    // Parameters as sent: ours (the token) are plain hex, never escaped.
    std::size_t at = question + 1;
    // The first parameter with that name wins, and a parameter without '=' yields empty, the same
    // as absent. With "?a=1&token=ff", the name "token" gives "ff".
    while (at <= target.size()) {
        std::size_t end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        const std::string pair = target.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name)
            return equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        at = end + 1;
    }
    return {};
}

}  // namespace lxview
