// The parts of the server's defences that need no socket: which names are
// loopback, and which connection gives way when too many come.
#include <gtest/gtest.h>

#include "lxview/access.h"
#include "lxview/connection_caps.h"
#include "lxview/loopback.h"

namespace {

using lxview::ConnectionCaps;

TEST(Loopback, ListenAddressesAreParsedNotPrefixMatched) {
    struct Case {
        const char* address;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"localhost", true},
        {"::1", true},
        {"0:0:0:0:0:0:0:1", true},
        {"0000::1", true},
        {"::0:1", true},
        {"127.foo.example", false},
        {"127.0.0.1.evil.example", false},
        {"127.1", false},
        {"127.0.0.01", false},
        {"0177.0.0.1", false},
        {"127.0.0.256", false},
        {"127.0.0.1.", false},
        {"128.0.0.1", false},
        {"0.0.0.0", false},
        {"::", false},
        {"::2", false},
        {"::ffff:127.0.0.1", false},
        {"::1%lo", false},
        {"[::1]", false},
        {"localhost.", false},
        {"", false},
        {"192.168.1.5", false},
    };
    for (const Case& c : cases) EXPECT_EQ(lxview::IsLoopbackAddress(c.address), c.loopback) << c.address;
}

TEST(Loopback, HostAndOriginNameTheLoopbackWithOurPort) {
    struct Case {
        const char* authority;
        int port;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8090", 8090, true},
        {"localhost:8090", 8090, true},
        {"[::1]:8090", 8090, true},
        {"[0:0:0:0:0:0:0:1]:8090", 8090, true},
        {"127.0.0.1:8091", 8090, false},
        {"127.0.0.1:08090", 8090, false},
        {"127.0.0.1", 8090, false},
        {"127.0.0.1:", 8090, false},
        // Browsers leave out port 80.
        {"127.0.0.1", 80, true},
        {"localhost:80", 80, true},
        {"[::1]", 80, true},
        {"127.0.0.1.evil.example:8090", 8090, false},
        {"[::1]8090", 8090, false},
        {"[::1]:8090]", 8090, false},
        {"::1:8090", 8090, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lxview::IsLoopbackAuthority(c.authority, c.port), c.allowed) << c.authority << " port " << c.port;
}

TEST(Access, TheCookieCarriesThePort) {
    lxview::Access access("0123456789abcdef0123456789abcdef", 8090);
    EXPECT_EQ(access.CookieName(), "lxview_token_8090");
    EXPECT_EQ(access.Cookie(), "lxview_token_8090=0123456789abcdef0123456789abcdef; Path=/; HttpOnly; SameSite=Strict");
}

TEST(ConnectionCaps, PendingConnectionsGiveWayToNewOnesAndAdmittedOnesStay) {
    ConnectionCaps caps({6, 4, 2});
    // Two from one address; the third closes the oldest of them.
    EXPECT_TRUE(caps.Open(1, "a").accepted);
    EXPECT_TRUE(caps.Open(2, "a").accepted);
    ConnectionCaps::Opening third = caps.Open(3, "a");
    EXPECT_TRUE(third.accepted);
    EXPECT_EQ(third.evicted, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(caps.pendingFrom("a"), 2);
    // An admitted connection no longer counts as pending.
    caps.Admit(2);
    EXPECT_EQ(caps.pendingFrom("a"), 1);
    EXPECT_TRUE(caps.Open(4, "a").accepted);
    EXPECT_EQ(caps.pending(), 2);
    // Four pending in all: a fifth from elsewhere closes the oldest of all.
    EXPECT_TRUE(caps.Open(5, "b").accepted);
    EXPECT_TRUE(caps.Open(6, "c").accepted);
    ConnectionCaps::Opening seventh = caps.Open(7, "d");
    EXPECT_TRUE(seventh.accepted);
    EXPECT_EQ(seventh.evicted, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(caps.open(), 5);
    // Six open in all: room is made from the pending ones ...
    caps.Admit(4);
    caps.Admit(5);
    caps.Admit(6);
    caps.Admit(7);
    EXPECT_TRUE(caps.Open(8, "e").accepted);
    EXPECT_EQ(caps.open(), 6);
    ConnectionCaps::Opening ninth = caps.Open(9, "f");
    EXPECT_TRUE(ninth.accepted);
    EXPECT_EQ(ninth.evicted, (std::vector<std::uint64_t>{8}));
    // ... and when every one is admitted, the new one is refused.
    caps.Admit(9);
    EXPECT_FALSE(caps.Open(10, "g").accepted);
    // Closing makes room; closing an evicted or unknown id changes nothing.
    caps.Close(2);
    caps.Close(8);
    caps.Close(42);
    EXPECT_EQ(caps.open(), 5);
    EXPECT_TRUE(caps.Open(11, "g").accepted);
}

}  // namespace
