// The C interface: argument checks, the default context and the handles,
// nothing more. Every export works on a Context; the module-wide exports on
// DefaultContext(), the handle exports on the handle's own.
#include <new>

#include "common/sensor_handle.h"
#include "common/version.h"
#include "lx5/context.h"
#include "lx5/handle_clock.h"
#include "tamsel_lx5lib.h"

using lx5::Context;
using lx5::DefaultContext;

namespace lx5 {

// A function-local static, built once on first use and shared by every module-wide export.
Context& DefaultContext() {
    static Context context;
    return context;
}

}  // namespace lx5

// The handle type the C interface hands out; deriving from SensorHandle gives it the ctx and
// SetSink used below.
struct LX5Sensor : lx::SensorHandle<Context> {};

void lx5::UseHandleClock(LX5Sensor* sensor, lx::Clock* clock) {
    if (sensor != nullptr) sensor->ctx.link.SetClock(clock);
}

namespace {

int32_t SensorInit(Context& ctx) { return lx::InitialiseSensor(ctx, "LX5SensorInit"); }

int32_t SetCoefficients(Context& ctx, const double* a, int32_t count) {
    return lx::RunCall(ctx, [&](bool& ok) {
        // Needs no sensor object: a calibration write touches only the device.
        ok = lx5::Sensor::WriteCoefficients(ctx.link, a, count);
        return ok ? 1 : 0;
    });
}

// Returns 0 when no sensor object exists yet or Coefficients fails; unlike the setters, it does
// not go through RunCall.
int32_t GetCoefficients(const Context& ctx, double* a) {
    return ctx.CurrentSensor && ctx.CurrentSensor->Coefficients(a) ? 1 : 0;
}

int32_t SetShutter(Context& ctx, int32_t mode) {
    return lx::RunCall(ctx, [&](bool& ok) {
        auto* sensor = lx::SensorOf(ctx);
        // With no sensor object, ok stays false and the call returns 0.
        ok = sensor != nullptr && sensor->SetShutter(mode);
        return ok ? 1 : 0;
    });
}

}  // namespace

extern "C" {

// Sets the callbacks of the default context only; handles from LX5CreateSensor carry their own,
// given through RegisterEx.
TAMSEL_LX5_API void LX5Set_Serial_FUN(SerialWriteFn write, SerialReadFn read) {
    DefaultContext().link.Register(write, read);
}

TAMSEL_LX5_API int32_t LX5SensorInit(void) { return SensorInit(DefaultContext()); }

TAMSEL_LX5_API SensorInfo LX5Get_SensorInfo(void) { return lx::RecordOf(DefaultContext()); }

TAMSEL_LX5_API int32_t LX5SetWeaveLenthCoeff(double* a, int32_t count) {
    return SetCoefficients(DefaultContext(), a, count);
}

TAMSEL_LX5_API int32_t LX5GetCoefficients(double* a) { return GetCoefficients(DefaultContext(), a); }

TAMSEL_LX5_API int32_t LX5GetData(uint16_t* buffer, int32_t exposure) {
    return lx::AcquireInto(DefaultContext(), buffer, exposure);
}

TAMSEL_LX5_API int32_t LX5OptSnenser(int32_t percent) { return lx::SearchExposure(DefaultContext(), percent); }

// The module-wide form discards the result that LX5SetShutterOpenEx returns.
TAMSEL_LX5_API void LX5SetShutterOpen(int32_t mode) { SetShutter(DefaultContext(), mode); }

TAMSEL_LX5_API LX5Sensor* LX5CreateSensor(LXSerialWriteExFn write, LXSerialReadExFn read, void* user) {
    // With nothrow, a failed allocation returns null to the C caller instead of throwing across
    // the C boundary; callbacks are registered only on a sensor that exists.
    auto* sensor = new (std::nothrow) LX5Sensor;
    if (sensor != nullptr) sensor->ctx.link.RegisterEx(write, read, user);
    return sensor;
}

// Deleting a null handle does nothing.
TAMSEL_LX5_API void LX5DestroySensor(LX5Sensor* sensor) { delete sensor; }

TAMSEL_LX5_API void LX5SetDiagnosticSink(LX5Sensor* sensor, LXDiagnosticSinkFn sink, void* user) {
    if (sensor != nullptr) sensor->SetSink(sink, user);
}

// Each Ex export gives 0, or the empty record, for a null handle and never falls back to the
// default context.
TAMSEL_LX5_API int32_t LX5SensorInitEx(LX5Sensor* sensor) { return sensor ? SensorInit(sensor->ctx) : 0; }

TAMSEL_LX5_API SensorInfo LX5Get_SensorInfoEx(LX5Sensor* sensor) {
    return sensor ? lx::RecordOf(sensor->ctx) : lx::EmptyRecord();
}

TAMSEL_LX5_API int32_t LX5SetWeaveLenthCoeffEx(LX5Sensor* sensor, const double* a, int32_t count) {
    return sensor ? SetCoefficients(sensor->ctx, a, count) : 0;
}

TAMSEL_LX5_API int32_t LX5GetCoefficientsEx(LX5Sensor* sensor, double* a) {
    return sensor ? GetCoefficients(sensor->ctx, a) : 0;
}

TAMSEL_LX5_API int32_t LX5GetDataEx(LX5Sensor* sensor, uint16_t* buffer, int32_t exposure) {
    return sensor ? lx::AcquireInto(sensor->ctx, buffer, exposure) : 0;
}

TAMSEL_LX5_API int32_t LX5OptSnenserEx(LX5Sensor* sensor, int32_t percent) {
    return sensor ? lx::SearchExposure(sensor->ctx, percent) : 0;
}

TAMSEL_LX5_API int32_t LX5SetShutterOpenEx(LX5Sensor* sensor, int32_t mode) {
    return sensor ? SetShutter(sensor->ctx, mode) : 0;
}

TAMSEL_LX5_API int32_t LX5CancelEx(LX5Sensor* sensor) { return lx::CancelCall(sensor); }

TAMSEL_LX5_API int32_t LX5GetLastError(LX5Sensor* sensor) {
    // A null handle reads the default context, so errors of the module-wide exports are read with
    // LX5GetLastError(nullptr).
    return lx::LastErrorOf(sensor ? sensor->ctx : DefaultContext());
}

TAMSEL_LX5_API int32_t LX5GetVersion(void) { return lx::VERSION_NUMBER; }

}  // extern "C"
