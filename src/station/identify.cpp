/*
 * Probes a line for a sensor by running each candidate model's start-up through a new driver, with
 * the line and the driver on one shared clock. The line's answer deadline is set for each model
 * and put back to 0 on every way out. A model whose queries time out is passed over. Once a model
 * answers, its failures are retried as the options allow.
 */
#include "station/identify.h"

#include "station/identity.h"

namespace lxstation {

Identified Identify(Line& line, const IdentifyOptions& options) {
    lx::Clock& clock = options.clock != nullptr ? *options.clock : lx::SteadyClock();
    line.SetClock(&clock);
    Identified result;
    const Model both[] = {Model::Lx5, Model::Lx9};
    // With modelGiven the range is the single element at options.model; otherwise it is both
    // models, LX5 first.
    const Model* begin = options.modelGiven ? &options.model : both;
    const Model* end = options.modelGiven ? &options.model + 1 : both + 2;
    bool answered = false;  // some model's queries got bytes back
    for (const Model* model = begin; model != end; ++model) {
        std::unique_ptr<Sensor> sensor = Sensor::Create(*model, line, options.sink);
        sensor->UseClock(&clock);
        line.SetAnswerDeadline(options.answerMs);
        for (int attempt = 1;; ++attempt) {
            // The counts restart on each attempt, so the reason text reports only this attempt's
            // requests and bytes.
            line.ResetCounts();
            const std::uint64_t began = clock.TickMs();
            const bool ok = sensor->Init();
            const SensorInfo info = sensor->Info();
            if (ok && info.bandnumber >= 1 && info.bandnumber <= 2048) {
                line.SetAnswerDeadline(0);
                result.sensor = std::move(sensor);
                result.model = *model;
                result.info = info;
                result.failure = Failure{};
                return result;
            }
            if (options.cancelled && options.cancelled()) {
                line.SetAnswerDeadline(0);
                result.failure = {LX_CANCELLED, "cancelled", false};
                return result;
            }
            if (line.Gone()) {
                line.SetAnswerDeadline(0);
                result.failure = {LX_LINE_GONE, line.FailureSentence(), false};
                return result;
            }
            if (line.DeadlinePassed()) break;  // silent to this model's queries
            answered = true;
            Failure why;
            if (ok) {
                why = {LX_WRONG_REPLY, "it reports " + std::to_string(info.bandnumber) + " pixels; expected 1 to 2048",
                       false};
            } else {
                why.status = sensor->LastStatus();
                why.reason = ReasonText(why.status, line.Requests(), clock.TickMs() - began, line.BytesReceived(),
                                        line.FailureSentence());
            }
            result.failure = why;
            // A start-up that succeeds with a bad pixel count is never retried. With retries = 2,
            // attempts 1 to 3 run, and after the third, 3 > 2 ends the loop.
            if (ok || attempt > options.retries || !Retriable(why.status)) break;
            if (options.onRetry) options.onRetry(attempt, why);
        }
        line.SetAnswerDeadline(0);
    }
    // When some model answered, the failure kept is the last answering one's, even if a later
    // model was silent.
    if (!answered) {
        const std::string asked = options.modelGiven ? std::string(ModelLabel(options.model)) : "LX5 or LX9";
        result.failure = {
            LX_NOT_FOUND,
            "nothing answered the " + asked + " queries within " + std::to_string(options.answerMs) + " ms", true};
    }
    return result;
}

}  // namespace lxstation
