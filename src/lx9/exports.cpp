// The C interface: argument checks and the default context, nothing more.
#include <new>

#include "common/sensor_handle.h"
#include "common/version.h"
#include "lx9/context.h"
#include "lx9/handle_clock.h"
#include "lx9lib.h"

using lx9::Context;
using lx9::DefaultContext;

namespace lx9 {

// A function-local static, built on first use and shared by every export without a handle and by
// LX9GetLastError with a null handle.
Context& DefaultContext() {
    static Context context;
    return context;
}

}  // namespace lx9

// Each handle carries its own context, so handles and the default context share no link or sensor
// state.
struct LX9Sensor : lx::SensorHandle<Context> {};

void lx9::UseHandleClock(LX9Sensor* sensor, lx::Clock* clock) {
    if (sensor != nullptr) sensor->ctx.link.SetClock(clock);
}

extern "C" {

// Registers the host functions for the default context only; a handle gets its own in
// LX9CreateSensor.
LX9_API void Set_Serial_FUN(SerialWriteFn write, SerialReadFn read) { DefaultContext().link.Register(write, read); }

LX9_API int32_t LX9SensorInit(void) { return lx::InitialiseSensor(DefaultContext(), "LX9SensorInit"); }

LX9_API SensorInfo Get_SensorInfo(void) { return lx::RecordOf(DefaultContext()); }

LX9_API int32_t LX9GetData(uint16_t* buffer, int32_t exposure) {
    return lx::AcquireInto(DefaultContext(), buffer, exposure);
}

LX9_API int32_t LX9OptSnenser(int32_t percent) { return lx::SearchExposure(DefaultContext(), percent); }

LX9_API LX9Sensor* LX9CreateSensor(LXSerialWriteExFn write, LXSerialReadExFn read, void* user) {
    // With nothrow a failed allocation hands null back to the host instead of throwing across the
    // C boundary; the Ex exports below check for null.
    auto* sensor = new (std::nothrow) LX9Sensor;
    if (sensor != nullptr) sensor->ctx.link.RegisterEx(write, read, user);
    return sensor;
}

// Deleting null does nothing; a handle must not be used after this.
LX9_API void LX9DestroySensor(LX9Sensor* sensor) { delete sensor; }

LX9_API void LX9SetDiagnosticSink(LX9Sensor* sensor, LXDiagnosticSinkFn sink, void* user) {
    if (sensor != nullptr) sensor->SetSink(sink, user);
}

LX9_API int32_t LX9SensorInitEx(LX9Sensor* sensor) {
    return sensor ? lx::InitialiseSensor(sensor->ctx, "LX9SensorInit") : 0;
}

LX9_API SensorInfo Get_SensorInfoEx(LX9Sensor* sensor) {
    return sensor ? lx::RecordOf(sensor->ctx) : lx::EmptyRecord();
}

LX9_API int32_t LX9GetDataEx(LX9Sensor* sensor, uint16_t* buffer, int32_t exposure) {
    return sensor ? lx::AcquireInto(sensor->ctx, buffer, exposure) : 0;
}

LX9_API int32_t LX9OptSnenserEx(LX9Sensor* sensor, int32_t percent) {
    return sensor ? lx::SearchExposure(sensor->ctx, percent) : 0;
}

LX9_API int32_t LX9CancelEx(LX9Sensor* sensor) { return lx::CancelCall(sensor); }

// A null handle reads the default context's last error instead of failing.
LX9_API int32_t LX9GetLastError(LX9Sensor* sensor) { return lx::LastErrorOf(sensor ? sensor->ctx : DefaultContext()); }

LX9_API int32_t LX9GetVersion(void) { return lx::VERSION_NUMBER; }

}  // extern "C"
