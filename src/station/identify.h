// Which sensor answers on a line: the drivers' start-up queries, model by
// model, with a short deadline for the first byte (a silent line is passed
// over within it, and so are ports where nothing is attached) and the retry
// policy once something answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "station/failure.h"
#include "station/line.h"
#include "station/model.h"
#include "station/sensor.h"

namespace lxstation {

// How long a probe waits for the first byte of an answer to a model's
// first query before it takes the line as silent for that model.
constexpr std::uint32_t PROBE_ANSWER_MS = 500;

struct IdentifyOptions {
    bool modelGiven = false;  // only `model` is asked; otherwise the LX5, then the LX9
    Model model = Model::Lx5;
    int retries = DEFAULT_RETRIES;
    std::uint32_t answerMs = PROBE_ANSWER_MS;
    lx::Clock* clock = nullptr;  // null: the real one
    // Each failed start-up that is made again, with why (attempt from 1).
    std::function<void(int attempt, const Failure& why)> onRetry;
    std::function<bool()> cancelled;
    std::function<void(const char*, std::size_t)> sink;  // the drivers' diagnostics
};

struct Identified {
    std::unique_ptr<Sensor> sensor;  // initialised; null when none was found
    Model model = Model::Lx5;
    SensorInfo info{};
    Failure failure;  // why none was found
};

// Asks the line as the options say. Found: the sensor, its model and its
// record (with a pixel count of 1 to 2048). Otherwise the failure:
// LX_NOT_FOUND with nothingAnswered when not a byte came back, the driver's
// status and reason when something answered and the retries were spent,
// LX_LINE_GONE or LX_CANCELLED when the line failed or the caller cancelled.
// With nothing attached it takes PROBE_ANSWER_MS per model asked.
Identified Identify(Line& line, const IdentifyOptions& options);

}  // namespace lxstation
