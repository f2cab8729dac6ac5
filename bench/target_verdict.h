// The verdict of a benchmark's target line: "met", "MISSED", or, for a
// figure more than twice off its target (above twice a ceiling, below half
// a floor), FAR_MISS, which fails scripts/bench.sh --quick. A plain miss is
// within what the spread between runs and machines can do; a far one is a
// regression.
#pragma once

namespace lxbench {

inline constexpr char FAR_MISS[] = "MISSED, more than 2x off";

// `figure` against a ceiling (`atMost`) or a floor.
inline const char* Verdict(double figure, double target, bool atMost) {
    if (atMost ? figure <= target : figure >= target) return "met";
    if (atMost ? figure > 2 * target : figure < target / 2) return FAR_MISS;
    return "MISSED";
}

}  // namespace lxbench
