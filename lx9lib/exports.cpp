// The C interface: argument checks and the default context, nothing more.
#include <cstring>
#include <string_view>

#include "context.h"
#include "lx9lib.h"

using lx9::Context;
using lx9::DefaultContext;

namespace lx9 {

Context& DefaultContext() {
    static Context context;
    return context;
}

}  // namespace lx9

extern "C" {

LX9_API void Set_Serial_FUN(SerialWriteFn write, SerialReadFn read) {
    DefaultContext().link.Register(write, read);
}

LX9_API int32_t LX9SensorInit(void) {
    Context& ctx = DefaultContext();
    ctx.link.Console().Line("LX9SensorInit");
    ctx.CurrentSensor = std::make_unique<lx9::Sensor>(ctx.link);
    return ctx.CurrentSensor->Initialize() ? 1 : 0;
}

LX9_API SensorInfo Get_SensorInfo(void) {
    const Context& ctx = DefaultContext();
    if (ctx.CurrentSensor) return ctx.CurrentSensor->Record();
    SensorInfo empty;
    std::memset(&empty, 0, sizeof empty);
    return empty;
}

LX9_API int32_t abs1(void) { return 100; }

LX9_API int32_t test(void) {
    constexpr std::string_view second = "dsdf\n";
    lx::Console& out = DefaultContext().link.Console();
    out.Printf("hello  world sdfsdf12131321321313132\n");
    out.Printf("%s", second.data());
    return static_cast<int32_t>(second.size());
}

LX9_API int32_t LX9GetData(uint16_t* buffer, int32_t exposure) {
    Context& ctx = DefaultContext();
    if (!ctx.CurrentSensor || buffer == nullptr) return 0;
    lx9::Sensor& sensor = *ctx.CurrentSensor;
    if (!sensor.AcquireSpectrum(exposure)) return 0;
    const int32_t count = sensor.SampleCount();
    std::memcpy(buffer, sensor.Spectrum(), static_cast<size_t>(count) * sizeof(uint16_t));
    return count;
}

LX9_API int32_t LX9OptSnenser(int32_t percent) {
    Context& ctx = DefaultContext();
    if (!ctx.CurrentSensor) return 0;
    return ctx.CurrentSensor->AutoExposure(percent);
}

}  // extern "C"
