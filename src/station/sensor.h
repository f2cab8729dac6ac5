// One interface over the LX5 and LX9 driver handles, talking through a Line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/clock.h"
#include "lx_sensor_types.h"
#include "station/line.h"
#include "station/model.h"

namespace lxstation {

// One sensor of either model behind the same few operations.
class Sensor {
public:
    virtual ~Sensor() = default;
    // Queries the device; true only when every query was answered.
    virtual bool Init() = 0;
    virtual SensorInfo Info() = 0;
    // Samples written to `buffer` (room for 2048), 0 when no spectrum came.
    virtual int Acquire(std::uint16_t* buffer, int exposure) = 0;
    // The exposure found, 0 when an acquisition of the search failed.
    virtual int SearchExposure(int percent) = 0;
    // The exposure the search returns when it ran out of range.
    virtual int SearchLimit() const = 0;
    // Sends shutter command `mode` (lx5: 0 blocks the light where the
    // shutter is wired, 1 lets it through); true when the device
    // acknowledged. The lx9 has no shutter command: false.
    virtual bool SetShutter(int mode) {
        (void)mode;
        return false;
    }
    // The calibration coefficients a0..a3 as the device sent them at Init
    // (lx5: 64-bit; lx9: its 32-bit floats); false when they could not be read.
    virtual bool Coefficients(double a[4]) = 0;
    // Asks the call running on this sensor, if any, to end at once (it fails
    // as cancelled). Only sets the handle's atomic flag: safe from a signal
    // handler and from any thread; a call that starts afterwards is not
    // affected. One that cannot be cancelled ignores it.
    virtual void Cancel() {}
    // Writes a0..a3 to the device; true when it acknowledged. The lx9
    // library has no calibration write: false.
    virtual bool WriteCoefficients(const double a[4]) {
        (void)a;
        return false;
    }
    // Why the last call failed, as the driver reports it (an LXStatus).
    virtual std::int32_t LastStatus() { return LX_OK; }
    // The clock the driver paces itself with (null: the real one).
    virtual void UseClock(lx::Clock* clock) { (void)clock; }

    // A sensor of `model` that talks through `line` and sends its diagnostic
    // text to `sink` (null: discarded).
    static std::unique_ptr<Sensor> Create(Model model, Line& line, std::function<void(const char*, std::size_t)> sink);
};

}  // namespace lxstation
