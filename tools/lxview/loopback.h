// Which names reach only this machine. One parser decides both whether
// --listen needs a token and which Host and Origin a loopback server
// answers, so that a page of another site whose name was pointed at
// 127.0.0.1 (DNS rebinding) is told apart from our own page.
#pragma once

#include <string>

namespace lxview {

// True for `localhost`, an IPv4 address in 127.0.0.0/8 written as four
// decimal numbers (127.0.0.1; not 127.1, 127.0.0.01 or 127.evil.example),
// and the IPv6 loopback in any spelling (::1, 0:0:0:0:0:0:0:1, without
// brackets and without a zone).
bool IsLoopbackAddress(const std::string& address);

// True for a Host header value or an Origin's host and port that names this
// machine's loopback (as above; IPv6 in brackets) with `port`:
// "127.0.0.1:8090", "localhost:8090", "[::1]:8090". The port is required,
// in decimal as browsers write it, unless `port` is 80, which browsers
// leave out (then both forms are accepted).
bool IsLoopbackAuthority(const std::string& authority, int port);

}  // namespace lxview
