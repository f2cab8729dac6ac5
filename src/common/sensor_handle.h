// What both libraries' C exports share: a sensor handle (a context of its
// own and where its diagnostics go) and the operations every export runs on
// a context, module-wide or a handle's.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "common/device_info.h"
#include "lx_sensor_types.h"

namespace lx {

template <class Context>
struct SensorHandle {
    Context ctx;
    DiagnosticSinkFn sink = nullptr;
    void* sinkUser = nullptr;

    void SetSink(DiagnosticSinkFn fn, void* user) {
        sink = fn;
        sinkUser = user;
        ctx.link.Console().SetSink(fn != nullptr ? &Forward : nullptr, this);
    }

private:
    static void Forward(void* self, const char* text, std::size_t length, bool /*flush*/) {
        const auto* handle = static_cast<const SensorHandle*>(self);
        handle->sink(handle->sinkUser, text, length);
    }
};

// A new sensor object, queried at once; 1 when every query succeeded.
template <class Sensor, class Context>
std::int32_t InitialiseSensor(Context& ctx, const char* banner) {
    ctx.link.Console().Line(banner);
    ctx.CurrentSensor = std::make_unique<Sensor>(ctx.link);
    return ctx.CurrentSensor->Initialize() ? 1 : 0;
}

template <class Context>
SensorInfo RecordOf(const Context& ctx) {
    return ctx.CurrentSensor ? ctx.CurrentSensor->Record() : EmptyRecord();
}

// One spectrum into the caller's buffer; 0, with the buffer untouched, when
// none was acquired.
template <class Context>
std::int32_t AcquireInto(Context& ctx, std::uint16_t* buffer, std::int32_t exposure) {
    if (!ctx.CurrentSensor || buffer == nullptr) return 0;
    auto& sensor = *ctx.CurrentSensor;
    if (!sensor.AcquireSpectrum(exposure)) return 0;
    const std::int32_t count = sensor.SampleCount();
    std::memcpy(buffer, sensor.Spectrum(), static_cast<std::size_t>(count) * sizeof(std::uint16_t));
    return count;
}

template <class Context>
std::int32_t SearchExposure(Context& ctx, std::int32_t percent) {
    return ctx.CurrentSensor ? ctx.CurrentSensor->AutoExposure(percent) : 0;
}

}  // namespace lx
