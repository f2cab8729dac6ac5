// The C interface: argument checks and the default context, nothing more.
#include <cstring>

#include "context.h"
#include "tamsel_lx5lib.h"

using lx5::Context;
using lx5::DefaultContext;

namespace lx5 {

Context& DefaultContext() {
    static Context context;
    return context;
}

}  // namespace lx5

extern "C" {

TAMSEL_LX5_API void LX5Set_Serial_FUN(SerialWriteFn write, SerialReadFn read) {
    DefaultContext().link.Register(write, read);
}

TAMSEL_LX5_API int32_t LX5SensorInit(void) {
    Context& ctx = DefaultContext();
    ctx.link.Console().Line("LX5SensorInit");
    ctx.CurrentSensor = std::make_unique<lx5::Sensor>(ctx.link);
    return ctx.CurrentSensor->Initialize() ? 1 : 0;
}

TAMSEL_LX5_API SensorInfo LX5Get_SensorInfo(void) {
    const Context& ctx = DefaultContext();
    if (ctx.CurrentSensor) return ctx.CurrentSensor->Record();
    SensorInfo empty;
    std::memset(&empty, 0, sizeof empty);
    return empty;
}

TAMSEL_LX5_API int32_t LX5SetWeaveLenthCoeff(double* a, int32_t count) {
    // Needs no sensor object: a calibration write touches only the device.
    return lx5::Sensor::WriteCoefficients(DefaultContext().link, a, count) ? 1 : 0;
}

TAMSEL_LX5_API int32_t LX5GetData(uint16_t* buffer, int32_t exposure) {
    Context& ctx = DefaultContext();
    if (!ctx.CurrentSensor || buffer == nullptr) return 0;
    lx5::Sensor& sensor = *ctx.CurrentSensor;
    if (!sensor.AcquireSpectrum(exposure)) return 0;
    const int32_t count = sensor.SampleCount();
    std::memcpy(buffer, sensor.Spectrum(), static_cast<size_t>(count) * sizeof(uint16_t));
    return count;
}

TAMSEL_LX5_API int32_t LX5OptSnenser(int32_t percent) {
    Context& ctx = DefaultContext();
    if (!ctx.CurrentSensor) return 0;
    return ctx.CurrentSensor->AutoExposure(percent);
}

TAMSEL_LX5_API void LX5SetShutterOpen(int32_t mode) {
    Context& ctx = DefaultContext();
    if (ctx.CurrentSensor) ctx.CurrentSensor->SetShutter(mode);
}

}  // extern "C"
