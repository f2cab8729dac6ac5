// The sensor on its serial line: our serial layer as the drivers' host
// functions, and one interface over the LX5 and LX9 driver handles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lx_sensor_types.h"
#include "lxcapture/options.h"
#include "serial/serial_port.h"

namespace lxcapture {

class SerialLine {
public:
    enum class OpenResult { Ok, Missing, Busy, Failed };

    // Opens `port` (a path, or a bare name as serial::ResolvePortPath reads it)
    // at `baud`, 8N1, exclusively.
    // `message` says what went wrong otherwise.
    OpenResult Open(const std::string& port, int baud, std::string& message);
    void Close() { port_.close(); }

    // Called from inside a driver call when the port reports an error (an
    // adapter unplugged, the emulator gone), with what failed. The host
    // function then returns -1, and so does every later one until the port
    // is opened again: the drivers take that as the line gone and end the
    // running call at once.
    std::function<void(const std::string& what)> onFailure;
    // Asked before every read and write: while it says so, the host
    // functions return -1 at once, so the running call ends.
    std::function<bool()> shouldStop;

    // The port has failed since it was opened; what failed ("reading from
    // /dev/ttyUSB0: port hung up or failed").
    bool Gone() const { return !failure_.empty(); }
    const std::string& FailureText() const { return failure_; }
    // Sees every request before it goes out (for --verbose).
    std::function<void(const uint8_t* data, uint64_t length)> onWrite;

    // The drivers' host functions; `user` is the SerialLine.
    static int64_t Write(void* user, const uint8_t* data, uint64_t length);
    static int64_t Read(void* user, uint8_t* buffer, uint64_t capacity);

private:
    // Records the failure and tells onFailure; returns -1 for the driver.
    int64_t Fail(const std::string& what);
    serial::CSerialPort port_;
    std::string name_;
    std::string failure_;
};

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

    // A sensor of `model` that talks through `line` and sends its diagnostic
    // text to `sink` (null: discarded).
    static std::unique_ptr<Sensor> Create(Model model, SerialLine& line,
                                          std::function<void(const char*, std::size_t)> sink);
};

}  // namespace lxcapture
