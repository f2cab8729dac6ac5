/*
 * Decides from the text alone, without resolving any name, whether an address or a Host/Origin
 * authority names this machine's loopback. Three checks cover the cases: `localhost` in any ASCII
 * case, a four-field dotted IPv4 whose first octet is 127, and any IPv6 text that Boost.Asio
 * parses as the loopback. IsLoopbackAddress accepts any of the three, while IsLoopbackAuthority
 * first splits host from port and compares the port text exactly.
 */
#include "lxview/loopback.h"

#include <boost/asio/ip/address_v6.hpp>

namespace lxview {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One decimal octet: 0 to 255, no sign, no leading zero (a leading zero
// reads as octal to some resolvers).
bool Octet(const std::string& text, std::size_t begin, std::size_t end, int& value) {
    const std::size_t length = end - begin;
    // "0" passes but "01" fails here; "256" passes the length test and fails only at the final
    // bound.
    if (length == 0 || length > 3 || (length > 1 && text[begin] == '0')) return false;
    value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (!IsDigit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
    }
    return value <= 255;
}

// The first three fields must each end at a dot and the last must run to the end, so "127.1" fails
// (no second dot) and "127.0.0.1.5" fails (a dot after the fourth field).
bool IsLoopbackIpv4(const std::string& text) {
    std::size_t begin = 0;
    int first = -1;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.', begin);
        const std::size_t end = i < 3 ? dot : text.size();
        if (end == std::string::npos || (i == 3 && dot != std::string::npos)) return false;
        int value = 0;
        if (!Octet(text, begin, end, value)) return false;
        if (i == 0) first = value;
        // Skips the dot; after the fourth field `end` is the text's size and the loop stops.
        begin = end + 1;
    }
    return first == 127;
}

bool IsLoopbackIpv6(const std::string& text) {
    // A zone names an interface of this machine, never needed for ::1.
    if (text.empty() || text.find('%') != std::string::npos) return false;
    boost::system::error_code error;
    // The error_code overload reports bad text through `error` instead of throwing.
    const auto address = boost::asio::ip::make_address_v6(text, error);
    return !error && address.is_loopback();
}

bool IsLocalhost(const std::string& name) {
    static const char kName[] = "localhost";
    // The size leaves out the array's terminating zero, so only a nine-character name is compared.
    if (name.size() != sizeof kName - 1) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Lowercases ASCII letters only, so "LocalHost" matches.
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != kName[i]) return false;
    }
    return true;
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
    return IsLocalhost(address) || IsLoopbackIpv4(address) || IsLoopbackIpv6(address);
}

bool IsLoopbackAuthority(const std::string& authority, int port) {
    std::string host;
    std::string rest;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        // "[::1]:8090": `close` is 4, the host checked is "::1" and `rest` is ":8090".
        if (!IsLoopbackIpv6(authority.substr(1, close - 1))) return false;
        rest = authority.substr(close + 1);
    } else {
        const std::size_t colon = authority.find(':');
        // Without a colon, npos takes the whole text as host; an unbracketed IPv6 such as
        // "::1:8090" leaves an empty host and fails.
        host = authority.substr(0, colon);
        if (!IsLocalhost(host) && !IsLoopbackIpv4(host)) return false;
        rest = colon == std::string::npos ? std::string() : authority.substr(colon);
    }
    // With port 80 both "localhost" and "localhost:80" pass; any other port requires its text.
    if (rest.empty()) return port == 80;
    // An exact text match, so ":08090", ":8090x" or a bare ":" are refused.
    return rest == ":" + std::to_string(port);
}

}  // namespace lxview
