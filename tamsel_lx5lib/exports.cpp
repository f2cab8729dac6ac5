// The C interface: argument checks, the default context and the handles,
// nothing more. Every export works on a Context; the module-wide exports on
// DefaultContext(), the handle exports on the handle's own.
#include <cstring>
#include <new>

#include "context.h"
#include "tamsel_lx5lib.h"

using lx5::Context;
using lx5::DefaultContext;

namespace lx5 {

// A function-local static, built on first use, is the one context that every module-wide export
// shares; each LX5Sensor handle carries its own context instead.
Context& DefaultContext() {
    static Context context;
    return context;
}

}  // namespace lx5

// A sensor handle: its own context, and where its diagnostics go.
struct LX5Sensor {
    Context ctx;
    DiagnosticSinkFn sink = nullptr;
    void* sinkUser = nullptr;
};

namespace {

SensorInfo EmptyRecord() {
    SensorInfo empty;
    // Zeroes every byte, padding included, so a record asked for before any sensor object exists
    // has every field zero.
    std::memset(&empty, 0, sizeof empty);
    return empty;
}

int32_t SensorInit(Context& ctx) {
    ctx.link.Console().Line("LX5SensorInit");
    // The new object is kept whether or not Initialize succeeds, and this assignment destroys the
    // previous one.
    ctx.CurrentSensor = std::make_unique<lx5::Sensor>(ctx.link);
    return ctx.CurrentSensor->Initialize() ? 1 : 0;
}

SensorInfo GetSensorInfo(const Context& ctx) {
    return ctx.CurrentSensor ? ctx.CurrentSensor->Record() : EmptyRecord();
}

int32_t SetCoefficients(Context& ctx, const double* a, int32_t count) {
    // Needs no sensor object: a calibration write touches only the device.
    return lx5::Sensor::WriteCoefficients(ctx.link, a, count) ? 1 : 0;
}

// Returns the number of samples copied, or 0 when there is no sensor, no buffer or the acquisition
// failed. The caller's buffer must hold at least SampleCount() values, since that many are copied
// without a size check.
int32_t GetData(Context& ctx, uint16_t* buffer, int32_t exposure) {
    if (!ctx.CurrentSensor || buffer == nullptr) return 0;
    lx5::Sensor& sensor = *ctx.CurrentSensor;
    if (!sensor.AcquireSpectrum(exposure)) return 0;
    const int32_t count = sensor.SampleCount();
    std::memcpy(buffer, sensor.Spectrum(), static_cast<size_t>(count) * sizeof(uint16_t));
    return count;
}

int32_t OptimiseExposure(Context& ctx, int32_t percent) {
    return ctx.CurrentSensor ? ctx.CurrentSensor->AutoExposure(percent) : 0;
}

int32_t SetShutter(Context& ctx, int32_t mode) {
    return ctx.CurrentSensor && ctx.CurrentSensor->SetShutter(mode) ? 1 : 0;
}

// The console calls this with the handle as its user pointer, and it passes the text to the sink
// stored on that handle. The flush flag is ignored.
void ForwardDiagnostics(void* user, const char* text, size_t length, bool /*flush*/) {
    const auto* sensor = static_cast<const LX5Sensor*>(user);
    sensor->sink(sensor->sinkUser, text, length);
}

}  // namespace

extern "C" {

// Registers the callbacks only on the default context's link. Handles made by LX5CreateSensor
// register theirs through RegisterEx and are not affected.
TAMSEL_LX5_API void LX5Set_Serial_FUN(SerialWriteFn write, SerialReadFn read) {
    DefaultContext().link.Register(write, read);
}

TAMSEL_LX5_API int32_t LX5SensorInit(void) { return SensorInit(DefaultContext()); }

TAMSEL_LX5_API SensorInfo LX5Get_SensorInfo(void) { return GetSensorInfo(DefaultContext()); }

TAMSEL_LX5_API int32_t LX5SetWeaveLenthCoeff(double* a, int32_t count) {
    return SetCoefficients(DefaultContext(), a, count);
}

TAMSEL_LX5_API int32_t LX5GetData(uint16_t* buffer, int32_t exposure) {
    return GetData(DefaultContext(), buffer, exposure);
}

TAMSEL_LX5_API int32_t LX5OptSnenser(int32_t percent) { return OptimiseExposure(DefaultContext(), percent); }

// The result of SetShutter is dropped here, because this export returns nothing, unlike its Ex
// form.
TAMSEL_LX5_API void LX5SetShutterOpen(int32_t mode) { SetShutter(DefaultContext(), mode); }

TAMSEL_LX5_API LX5Sensor* LX5CreateSensor(SerialWriteExFn write, SerialReadExFn read, void* user) {
    // With nothrow new, a failed allocation returns null to the C caller instead of throwing
    // across the C boundary.
    auto* sensor = new (std::nothrow) LX5Sensor;
    if (sensor != nullptr) sensor->ctx.link.RegisterEx(write, read, user);
    return sensor;
}

// Deleting null does nothing. The handle's context, with its sensor object and link, is destroyed
// with it.
TAMSEL_LX5_API void LX5DestroySensor(LX5Sensor* sensor) { delete sensor; }

TAMSEL_LX5_API void LX5SetDiagnosticSink(LX5Sensor* sensor, DiagnosticSinkFn sink, void* user) {
    if (sensor == nullptr) return;
    sensor->sink = sink;
    sensor->sinkUser = user;
    // A null sink detaches the forwarder, so it is never left calling a null function pointer.
    sensor->ctx.link.Console().SetSink(sink != nullptr ? &ForwardDiagnostics : nullptr, sensor);
}

// Each Ex export returns 0, or an all-zero record, for a null handle. Otherwise it does what its
// module-wide twin does, but on the handle's own context.
TAMSEL_LX5_API int32_t LX5SensorInitEx(LX5Sensor* sensor) { return sensor ? SensorInit(sensor->ctx) : 0; }

TAMSEL_LX5_API SensorInfo LX5Get_SensorInfoEx(LX5Sensor* sensor) {
    return sensor ? GetSensorInfo(sensor->ctx) : EmptyRecord();
}

TAMSEL_LX5_API int32_t LX5SetWeaveLenthCoeffEx(LX5Sensor* sensor, const double* a, int32_t count) {
    return sensor ? SetCoefficients(sensor->ctx, a, count) : 0;
}

TAMSEL_LX5_API int32_t LX5GetDataEx(LX5Sensor* sensor, uint16_t* buffer, int32_t exposure) {
    return sensor ? GetData(sensor->ctx, buffer, exposure) : 0;
}

TAMSEL_LX5_API int32_t LX5OptSnenserEx(LX5Sensor* sensor, int32_t percent) {
    return sensor ? OptimiseExposure(sensor->ctx, percent) : 0;
}

TAMSEL_LX5_API int32_t LX5SetShutterOpenEx(LX5Sensor* sensor, int32_t mode) {
    return sensor ? SetShutter(sensor->ctx, mode) : 0;
}

}  // extern "C"
