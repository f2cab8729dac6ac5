/*
 * Keeps the connection counts the server enforces, keyed by a caller-chosen id. Open records a new
 * connection as pending, first evicting older pending ones to make room, and Admit moves it out of
 * the pending list once its first request passed. pending_ holds pending ids oldest first, each
 * Connection keeps an iterator to its own entry, and pendingByAddress_ counts pending ones per
 * address; Close undoes all three through Admit.
 */
#include "lxview/connection_caps.h"

#include <algorithm>

namespace lxview {

int ConnectionCaps::pendingFrom(const std::string& address) const {
    const auto found = pendingByAddress_.find(address);
    return found == pendingByAddress_.end() ? 0 : found->second;
}

void ConnectionCaps::Evict(std::uint64_t id, std::vector<std::uint64_t>& evicted) {
    Close(id);
    evicted.push_back(id);
}

ConnectionCaps::Opening ConnectionCaps::Open(std::uint64_t id, const std::string& address) {
    Opening result;
    // A duplicate id is refused without changing anything.
    if (connections_.count(id) != 0) return result;
    if (pendingFrom(address) >= limits_.pendingPerAddress) {
        // Every id in pending_ has an entry in connections_, so at cannot throw here.
        const auto oldest = std::find_if(pending_.begin(), pending_.end(),
                                         [&](std::uint64_t p) { return connections_.at(p).address == address; });
        if (oldest != pending_.end()) Evict(*oldest, result.evicted);
    }
    if (pending() >= limits_.pending && !pending_.empty()) Evict(pending_.front(), result.evicted);
    if (open() >= limits_.connections) {
        // Admitted connections are never evicted: when all are admitted the new one is refused.
        if (pending_.empty()) return result;
        Evict(pending_.front(), result.evicted);
    }
    // Limits below one admit nothing.
    if (open() >= limits_.connections || pending() >= limits_.pending ||
        pendingFrom(address) >= limits_.pendingPerAddress)
        return result;
    pending_.push_back(id);
    Connection& c = connections_[id];
    c.address = address;
    // Stores the iterator to its own list entry so Admit can remove it without a search.
    c.order = std::prev(pending_.end());
    ++pendingByAddress_[address];
    result.accepted = true;
    return result;
}

void ConnectionCaps::Admit(std::uint64_t id) {
    const auto found = connections_.find(id);
    // Unknown and already admitted ids are ignored, so Close can call this for any id.
    if (found == connections_.end() || !found->second.pending) return;
    Connection& c = found->second;
    pending_.erase(c.order);
    c.pending = false;
    // A count that falls to zero removes its key, so the map holds only addresses with pending
    // connections.
    if (--pendingByAddress_[c.address] == 0) pendingByAddress_.erase(c.address);
}

void ConnectionCaps::Close(std::uint64_t id) {
    // Undoes the pending accounting first while the entry still exists, then forgets the
    // connection.
    Admit(id);
    connections_.erase(id);
}

}  // namespace lxview
