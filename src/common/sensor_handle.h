// What both libraries' C exports share: a sensor handle (a context of its
// own and where its diagnostics go) and the operations every export runs on
// a context, module-wide or a handle's.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "common/device_info.h"
#include "common/status.h"
#include "lx_sensor_types.h"

namespace lx {

template <class Context>
struct SensorHandle {
    Context ctx;
    LXDiagnosticSinkFn sink = nullptr;
    void* sinkUser = nullptr;

    void SetSink(LXDiagnosticSinkFn fn, void* user) {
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

// Runs the work of one export on `ctx`. `work(ok)` returns the export's
// result and sets `ok` when it succeeded; the context's last error becomes
// Ok, or the first failure noted during the call.
template <class Context, class Work>
std::int32_t RunCall(Context& ctx, Work work) {
    ctx.link.BeginCall();
    bool ok = false;
    const std::int32_t result = work(ok);
    // A cancel or a failed host function during the call's last exchange
    // is why it failed, even where that exchange ended for another reason.
    if (!ok) ctx.link.Stopping();
    ctx.lastError = ok ? Status::Ok : ctx.link.Failure();
    return result;
}

// A new sensor object, queried at once; 1 when every query succeeded.
template <class Context>
std::int32_t InitialiseSensor(Context& ctx, const char* banner) {
    return RunCall(ctx, [&](bool& ok) {
        ctx.link.Console().Line(banner);
        ctx.CurrentSensor = std::make_unique<typename Context::Sensor>(ctx.link);
        ok = ctx.CurrentSensor->Initialize();
        return ok ? 1 : 0;
    });
}

template <class Context>
SensorInfo RecordOf(const Context& ctx) {
    return ctx.CurrentSensor ? ctx.CurrentSensor->Record() : EmptyRecord();
}

// The current sensor object, or null with NoSensor noted.
template <class Context>
typename Context::Sensor* SensorOf(Context& ctx) {
    if (!ctx.CurrentSensor) ctx.link.Note(Status::NoSensor);
    return ctx.CurrentSensor.get();
}

// One spectrum into the caller's buffer; 0, with the buffer untouched, when
// none was acquired.
template <class Context>
std::int32_t AcquireInto(Context& ctx, std::uint16_t* buffer, std::int32_t exposure) {
    return RunCall(ctx, [&](bool& ok) -> std::int32_t {
        auto* sensor = SensorOf(ctx);
        if (sensor == nullptr) return 0;
        if (buffer == nullptr) {
            ctx.link.Note(Status::BadArgument);
            return 0;
        }
        ok = sensor->AcquireSpectrum(exposure);
        if (!ok) return 0;
        const std::int32_t count = sensor->SampleCount();
        std::memcpy(buffer, sensor->Spectrum(), static_cast<std::size_t>(count) * sizeof(std::uint16_t));
        return count;
    });
}

// The exposure search; 0 when no sensor object exists or an acquisition
// failed.
template <class Context>
std::int32_t SearchExposure(Context& ctx, std::int32_t percent) {
    return RunCall(ctx, [&](bool& ok) -> std::int32_t {
        auto* sensor = SensorOf(ctx);
        const std::int32_t exposure = sensor != nullptr ? sensor->AutoExposure(percent) : 0;
        // An exposure of 0 found by the search is no failure: nothing noted.
        ok = exposure != 0 || ctx.link.Failure() == Status::Ok;
        return exposure;
    });
}

// Asks the call running on `handle` to end; 1 when asked, 0 for a null
// handle. Touches nothing but the handle's atomic cancel flag.
template <class Handle>
std::int32_t CancelCall(Handle* handle) {
    if (handle == nullptr) return 0;
    handle->ctx.link.Cancel();
    return 1;
}

// The last error of `ctx` as the C interface reports it.
template <class Context>
std::int32_t LastErrorOf(const Context& ctx) {
    return static_cast<std::int32_t>(ctx.lastError);
}

}  // namespace lx
