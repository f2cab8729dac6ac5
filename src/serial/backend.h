// The interface each platform implements for CSerialPort (serial/posix/,
// serial/windows/). A backend does no buffering of its own beyond the
// system's: CSerialPort holds the read buffer.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "serial/port_error.h"
#include "serial/serial_port.h"
#include "serial/settings.h"

namespace serial {

class SerialBackend {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    virtual ~SerialBackend() = default;
    // Opens and configures the port exclusively; false with failure() set.
    // An open port is closed first.
    virtual bool open(const Settings& settings) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Reads what has arrived, up to `size` bytes, waiting until `deadline` at
    // most for the first byte. The count read, 0 when nothing came in time,
    // -1 when the port failed or went away.
    virtual int read(void* data, int size, Deadline deadline) = 0;
    // Writes all `size` bytes, waiting a bounded time for the line. The count
    // written (short only when the wait ran out), -1 on error.
    virtual int write(const void* data, int size) = 0;
    // Waits, bounded, until what was written has left; false on error or timeout.
    virtual bool drain() = 0;
    // Drops input that has arrived and not been read.
    virtual bool discardInput() = 0;
    // Bytes the system holds for the next read, without waiting; -1 when the
    // platform does not say (then nobody may plan a wait on it).
    virtual int waiting() { return -1; }

    const PortFailure& failure() const { return failure_; }

protected:
    bool Fail(PortError kind, int systemError, std::string message) {
        failure_ = PortFailure{kind, systemError, std::move(message)};
        return false;
    }
    void ClearFailure() { failure_ = PortFailure{}; }

    PortFailure failure_;
};

// The platform's backend and port listing (POSIX termios and sysfs on Linux,
// the Win32 communications API and the registry on Windows).
std::unique_ptr<SerialBackend> MakePlatformBackend();
std::vector<SerialPortInfo> ListPlatformPorts();

// An entry of a port list; texts longer than a field are cut, always ended
// by a zero byte.
SerialPortInfo MakePortInfo(const std::string& name, const std::string& description, const std::string& hardwareId);

}  // namespace serial
