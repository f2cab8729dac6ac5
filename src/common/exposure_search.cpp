/*
 * Searches for an exposure that puts a spectrum's peak into the target window. It acquires once at
 * the policy's start exposure through the caller's callback. Then it loops: a peak in the window
 * returns that exposure; otherwise the exposure is rescaled, checked against the policy's range
 * and acquired again.
 */
#include "common/exposure_search.h"

#include "common/device_info.h"

namespace lx {

std::int32_t SearchExposure(const ExposureSearchPolicy& policy, std::int32_t target, Console& out,
                            const AcquirePeak& acquire) {
    const auto highest = static_cast<float>(policy.highest);
    float trial = static_cast<float>(policy.start);
    std::int32_t peak = 0;
    if (!acquire(policy.start, &peak)) return 0;

    for (std::int32_t iterations = 0;;) {
        if (PeakInWindow(target, peak)) return static_cast<std::int32_t>(trial);

        if (peak > target) {
            // Too bright: cut by 30 %, so an exposure of 1000 becomes 700.
            trial = static_cast<float>(static_cast<double>(trial) * 0.7);
        } else if (peak == 0) {
            if (policy.dark == ExposureSearchPolicy::Dark::EndAtHighest) return policy.highest;
            trial = trial * 10.0f;
        } else {
            // A proportional step aimed at 98 % of the target, plus one: target 1000, peak 500 and
            // trial 100 give 1000 × 0.98 / 500 × 100 + 1 = 197.
            trial = static_cast<float>(target * 0.98 / peak * static_cast<double>(trial) + 1.0);
        }

        // Written as a negation so that any value not at or below `highest`, including a
        // non-number, ends the search.
        if (!(trial <= highest)) return policy.highest;
        if (trial < static_cast<float>(policy.lowest)) return policy.lowest;

        if (!acquire(static_cast<std::int32_t>(trial), &peak)) return 0;
        LogSearchStep(out, trial, peak);

        // With `iterations` N, the N+1th adjusted acquisition gives up at `highest`.
        if (++iterations > policy.iterations) return policy.highest;
        if (trial == highest) return policy.highest;
    }
}

}  // namespace lx
