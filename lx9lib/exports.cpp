// The C interface: argument checks and the default context, nothing more.
#include <cstring>
#include <new>
#include <string_view>

#include "context.h"
#include "lx9lib.h"

using lx9::Context;
using lx9::DefaultContext;

namespace lx9 {

// A function-local static, so the module-wide context is built on the first call of any export
// without "Ex" and then shared by all of them; handles never touch it.
Context& DefaultContext() {
    static Context context;
    return context;
}

}  // namespace lx9

// A sensor handle: its own context, and where its diagnostics go.
struct LX9Sensor {
    // The handle's own link, sensor object and last status, so two handles share no buffers or
    // host functions with each other or with DefaultContext().
    Context ctx;
    // Kept beside the context so that ForwardDiagnostics, which receives the handle itself as its
    // user pointer, can call the host's sink with the host's own user value.
    DiagnosticSinkFn sink = nullptr;
    void* sinkUser = nullptr;
};

namespace {

// memset clears every byte, padding and both text fields included, so a caller before
// initialisation gets a fully zero record.
SensorInfo EmptyRecord() {
    SensorInfo empty;
    std::memset(&empty, 0, sizeof empty);
    return empty;
}

// Prints the line first, then replaces any earlier sensor object, which the unique_ptr assignment
// destroys. The new object stays in place even when Initialize returns false, so later calls work
// on whatever it read.
int32_t SensorInit(Context& ctx) {
    ctx.link.Console().Line("LX9SensorInit");
    ctx.CurrentSensor = std::make_unique<lx9::Sensor>(ctx.link);
    return ctx.CurrentSensor->Initialize() ? 1 : 0;
}

SensorInfo GetSensorInfo(const Context& ctx) {
    return ctx.CurrentSensor ? ctx.CurrentSensor->Record() : EmptyRecord();
}

// Leaves `buffer` untouched when there is no sensor object, when it is null, or when the
// acquisition fails. Otherwise it copies SampleCount() samples; for a pixel count of 512 that is
// 1024 bytes, so the caller's buffer must hold that many.
int32_t GetData(Context& ctx, uint16_t* buffer, int32_t exposure) {
    if (!ctx.CurrentSensor || buffer == nullptr) return 0;
    lx9::Sensor& sensor = *ctx.CurrentSensor;
    if (!sensor.AcquireSpectrum(exposure)) return 0;
    const int32_t count = sensor.SampleCount();
    std::memcpy(buffer, sensor.Spectrum(), static_cast<size_t>(count) * sizeof(uint16_t));
    return count;
}

int32_t OptimiseExposure(Context& ctx, int32_t percent) {
    return ctx.CurrentSensor ? ctx.CurrentSensor->AutoExposure(percent) : 0;
}

// Adapts the Console's four-argument sink to the host's three-argument one and drops the flush
// request. `user` is the handle that LX9SetDiagnosticSink installed.
void ForwardDiagnostics(void* user, const char* text, size_t length, bool /*flush*/) {
    const auto* sensor = static_cast<const LX9Sensor*>(user);
    sensor->sink(sensor->sinkUser, text, length);
}

}  // namespace

extern "C" {

// Changes only the default context's link; handles keep the functions given to LX9CreateSensor.
LX9_API void Set_Serial_FUN(SerialWriteFn write, SerialReadFn read) {
    DefaultContext().link.Register(write, read);
}

LX9_API int32_t LX9SensorInit(void) { return SensorInit(DefaultContext()); }

LX9_API SensorInfo Get_SensorInfo(void) { return GetSensorInfo(DefaultContext()); }

LX9_API int32_t abs1(void) { return 100; }

LX9_API int32_t test(void) {
    constexpr std::string_view second = "dsdf\n";
    lx::Console& out = DefaultContext().link.Console();
    out.Printf("hello  world sdfsdf12131321321313132\n");
    out.Printf("%s", second.data());
    return static_cast<int32_t>(second.size());
}

LX9_API int32_t LX9GetData(uint16_t* buffer, int32_t exposure) {
    return GetData(DefaultContext(), buffer, exposure);
}

LX9_API int32_t LX9OptSnenser(int32_t percent) { return OptimiseExposure(DefaultContext(), percent); }

LX9_API LX9Sensor* LX9CreateSensor(SerialWriteExFn write, SerialReadExFn read, void* user) {
    // nothrow new yields null when memory runs out instead of letting an exception cross the C
    // interface.
    auto* sensor = new (std::nothrow) LX9Sensor;
    if (sensor != nullptr) sensor->ctx.link.RegisterEx(write, read, user);
    return sensor;
}

LX9_API void LX9DestroySensor(LX9Sensor* sensor) { delete sensor; }

// A null sink hands the Console a null sink, which restores standard output. Otherwise the handle
// itself becomes the Console's user pointer, so a later call that changes sink or sinkUser takes
// effect without reinstalling the forwarder.
LX9_API void LX9SetDiagnosticSink(LX9Sensor* sensor, DiagnosticSinkFn sink, void* user) {
    if (sensor == nullptr) return;
    sensor->sink = sink;
    sensor->sinkUser = user;
    sensor->ctx.link.Console().SetSink(sink != nullptr ? &ForwardDiagnostics : nullptr, sensor);
}

// Each "Ex" export returns 0 or an empty record for a null handle and otherwise runs the same
// helper as its module-wide form, on the handle's context.
LX9_API int32_t LX9SensorInitEx(LX9Sensor* sensor) { return sensor ? SensorInit(sensor->ctx) : 0; }

LX9_API SensorInfo Get_SensorInfoEx(LX9Sensor* sensor) { return sensor ? GetSensorInfo(sensor->ctx) : EmptyRecord(); }

LX9_API int32_t LX9GetDataEx(LX9Sensor* sensor, uint16_t* buffer, int32_t exposure) {
    return sensor ? GetData(sensor->ctx, buffer, exposure) : 0;
}

LX9_API int32_t LX9OptSnenserEx(LX9Sensor* sensor, int32_t percent) {
    return sensor ? OptimiseExposure(sensor->ctx, percent) : 0;
}

}  // extern "C"
