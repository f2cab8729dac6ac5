// Our serial-port layer: the operations the console tool needs. CSerialPort is
// portable; the platform code sits behind SerialBackend (serial/backend.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/port_error.h"
#include "serial/settings.h"

namespace serial {

class SerialBackend;

// One port of the machine. The port name comes first, as zero-terminated text.
struct SerialPortInfo {
    char portName[256];
    char description[256];
    char hardwareId[256];
};

class CSerialPortInfo {
public:
    // The machine's serial ports that are physically present, in PortNameLess
    // order: device nodes (/dev/ttyUSB0) on Linux, COM names on Windows.
    static std::vector<SerialPortInfo> availablePortInfos();
};

class CSerialPort {
public:
    // How long a synchronous read waits for its first byte.
    static constexpr std::chrono::milliseconds READ_WAIT{5};

    CSerialPort();
    explicit CSerialPort(std::unique_ptr<SerialBackend> backend);
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Stores the settings used by the next open(). The name is resolved by
    // ResolvePortPath (serial/port_name.h): a bare name is looked up under
    // /dev on Linux and in the device namespace (\\.\COM12) on Windows.
    void init(const char* portName, int baudRate, Parity parity, DataBits dataBits, StopBits stopBits,
              FlowControl flowControl, std::uint32_t readBufferSize);
    void setOperateMode(OperateMode mode);
    // Opens the port exclusively with the stored settings; false when the port
    // is absent, busy, or a setting (the rate, say) cannot be applied, with
    // the reason in failure().
    bool open();
    void close();
    bool isOpen() const;
    // Discards input that has arrived and not been read. False when not open.
    bool flushReadBuffers();
    // Writes all `size` bytes (bounded wait for the line); the count written,
    // or -1 on error.
    int writeData(const void* data, int size);
    // Waits (bounded) until the bytes written have left the machine; false on
    // error or when the wait ran out.
    bool drain();
    // Synchronous mode: waits READ_WAIT at most for the first byte,
    // then returns what has arrived (up to `size`), 0 when nothing came, -1
    // when the port reports an error or has gone away. Never writes more than
    // `size` bytes into `data`.
    int readData(void* data, int size);
    // The same, waiting up to `firstByteWait` for the first byte instead (in
    // either mode): for a caller that knows the line stays quiet that long,
    // such as a device integrating a spectrum. Bytes that arrive end the wait
    // at once.
    int readData(void* data, int size, std::chrono::milliseconds firstByteWait);
    // Bytes that readData can hand out without a wait: those already taken
    // from the system plus those the system holds. -1 when the platform does
    // not tell what it holds (Windows) or the port is not open. Never waits.
    int bytesAvailable();
    // Bytes already taken from the system that readData hands out next
    // (no system call).
    int bytesHeld() const { return static_cast<int>(tail_ - head_); }
    // The last failure: its kind, the system's error number and a text.
    const PortFailure& failure() const { return failure_; }
    // Text of the last failure, for messages.
    const std::string& lastError() const { return failure().message; }

private:
    int Refill(std::chrono::milliseconds wait);
    // Records the backend's failure, or one of our own; false.
    bool Failed();
    bool Failed(PortError kind, const char* message);

    Settings settings_;
    std::unique_ptr<SerialBackend> backend_;
    std::vector<unsigned char> buffer_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    PortFailure failure_;
};

}  // namespace serial
