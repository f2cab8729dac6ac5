// How many connections the server holds, and which to let go when a new
// one comes: the accounting alone, without sockets, so that it is tested
// on its own. Connections still reading their first request are "pending";
// one whose first request passed the access check is "admitted".
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace lxview {

class ConnectionCaps {
public:
    struct Limits {
        int connections;        // all open connections
        int pending;            // pending ones, from every address
        int pendingPerAddress;  // pending ones from one address
    };
    explicit ConnectionCaps(Limits limits) : limits_(limits) {}

    struct Opening {
        bool accepted = false;
        // Pending connections to close for room, oldest first; already
        // counted as closed.
        std::vector<std::uint64_t> evicted;
    };
    // A new connection `id` from `address`. Beyond a pending limit the
    // oldest pending connection (of that address, else of all) gives way;
    // beyond the connection limit an old pending one gives way, and when
    // every one is admitted the new one is refused.
    Opening Open(std::uint64_t id, const std::string& address);
    // `id` passed the access check: it no longer counts as pending.
    void Admit(std::uint64_t id);
    // `id` is closed (unknown or evicted ids are ignored).
    void Close(std::uint64_t id);

    int open() const { return static_cast<int>(connections_.size()); }
    int pending() const { return static_cast<int>(pending_.size()); }
    int pendingFrom(const std::string& address) const;

private:
    struct Connection {
        std::string address;
        bool pending = true;
        std::list<std::uint64_t>::iterator order;  // into pending_ while pending
    };
    void Evict(std::uint64_t id, std::vector<std::uint64_t>& evicted);

    Limits limits_;
    std::map<std::uint64_t, Connection> connections_;
    std::list<std::uint64_t> pending_;  // oldest first
    std::map<std::string, int> pendingByAddress_;
};

}  // namespace lxview
