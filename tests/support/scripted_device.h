// What a scripted device answers, for either model: per key (an LX5 command,
// an LX9 register) a queue of answers used once each, then a standing answer
// computed from the request, else silence.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "fake_line.h"

namespace lxtest {

// What the device does after one request: pieces of bytes, each readable a
// delay after the request (an empty answer is silence).
struct Piece {
    Bytes bytes;
    std::uint64_t delayMs = 0;
};
using Answer = std::vector<Piece>;

template <class Key>
class Script {
public:
    // Answers for the next requests of `key`, in order.
    void Add(Key key, std::vector<Answer> answers) {
        for (Answer& a : answers) queued_[key].push_back(std::move(a));
    }
    // The standing answer for every further request of `key`.
    void Always(Key key, Answer answer) {
        standing_[key] = [answer](const Bytes&) { return answer; };
    }
    void Compute(Key key, std::function<Answer(const Bytes& request)> fn) { standing_[key] = std::move(fn); }

    // The answer to `request`: the next queued one for `key`, else the
    // standing one, else silence.
    Answer Next(Key key, const Bytes& request) {
        auto queued = queued_.find(key);
        if (queued != queued_.end() && !queued->second.empty()) {
            Answer answer = std::move(queued->second.front());
            queued->second.pop_front();
            return answer;
        }
        if (auto standing = standing_.find(key); standing != standing_.end()) return standing->second(request);
        return {};
    }

private:
    std::map<Key, std::deque<Answer>> queued_;
    std::map<Key, std::function<Answer(const Bytes&)>> standing_;
};

// Queues every piece of `answer` on `line`.
inline void Play(FakeLine& line, const Answer& answer) {
    for (const Piece& piece : answer) line.Queue(piece.bytes, piece.delayMs);
}

}  // namespace lxtest
