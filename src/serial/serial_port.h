// Our serial-port layer: the operations the console tool needs, with the
// platform code behind a backend interface (POSIX termios today).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace serial {

enum Parity { ParityNone = 0, ParityOdd = 1, ParityEven = 2, ParityMark = 3, ParitySpace = 4 };
enum DataBits { DataBits5 = 5, DataBits6 = 6, DataBits7 = 7, DataBits8 = 8 };
enum StopBits { StopOne = 0, StopOneAndHalf = 1, StopTwo = 2 };
enum FlowControl { FlowNone = 0, FlowHardware = 1, FlowSoftware = 2 };
enum OperateMode { AsynchronousOperate = 0, SynchronousOperate = 1 };

// One port of the machine. The port name comes first, as zero-terminated text.
struct SerialPortInfo {
    char portName[256];
    char description[256];
    char hardwareId[256];
};

class CSerialPortInfo {
public:
    // The machine's serial ports that are physically present, sorted by name.
    static std::vector<SerialPortInfo> availablePortInfos();
};

// What a platform provides; CSerialPort holds one.
class SerialBackend {
public:
    virtual ~SerialBackend() = default;
    struct Settings {
        std::string portName;
        int baudRate = 9600;
        Parity parity = ParityNone;
        DataBits dataBits = DataBits8;
        StopBits stopBits = StopOne;
        FlowControl flowControl = FlowNone;
        std::uint32_t readBufferSize = 4096;
        OperateMode mode = SynchronousOperate;
    };
    virtual bool open(const Settings& settings) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool flushReadBuffers() = 0;
    virtual int writeData(const void* data, int size) = 0;
    virtual int readData(void* data, int size) = 0;
    virtual const std::string& lastError() const = 0;
};

// The platform's backend (POSIX termios on this system).
std::unique_ptr<SerialBackend> MakePlatformBackend();

class CSerialPort {
public:
    CSerialPort();
    explicit CSerialPort(std::unique_ptr<SerialBackend> backend);
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Stores the settings used by the next open(). A name with a '/' is a
    // path; a bare name is looked up under /dev.
    void init(const char* portName, int baudRate, Parity parity, DataBits dataBits, StopBits stopBits,
              FlowControl flowControl, std::uint32_t readBufferSize);
    void setOperateMode(OperateMode mode);
    // Opens the port exclusively with the stored settings; false when the port
    // is absent, busy, or a setting (the rate, say) cannot be applied.
    bool open();
    void close();
    bool isOpen() const;
    // Discards input that has arrived and not been read. False when not open.
    bool flushReadBuffers();
    // Writes all `size` bytes (bounded wait for the line); the count written,
    // or -1 on error.
    int writeData(const void* data, int size);
    // Synchronous mode: waits a few milliseconds at most for the first byte,
    // then returns what has arrived (up to `size`), 0 when nothing came, -1
    // when the port reports an error or has gone away.
    int readData(void* data, int size);
    // Text of the last failure, for messages.
    const std::string& lastError() const;

private:
    SerialBackend::Settings settings_;
    std::unique_ptr<SerialBackend> backend_;
};

}  // namespace serial
