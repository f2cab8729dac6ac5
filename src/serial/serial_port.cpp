/*
 * Wraps a SerialBackend and keeps a local read buffer in front of it. init and setOperateMode only
 * store settings; open hands them to the backend and sizes the buffer, so they must come first.
 * readData hands out bytes from buffer_ between head_ and tail_, and refills it with one backend
 * read only once it is empty, waiting up to the given time for the first byte. Each failure is
 * stored in failure_ through a Failed overload that returns false, which lets a call end with `x
 * || Failed()`.
 */
#include "serial/serial_port.h"

#include <algorithm>
#include <cstring>

#include "serial/backend.h"

namespace serial {
namespace {

// Smallest read buffer, whatever init() asked for.
constexpr std::size_t kMinReadBuffer = 256;

// Truncates to 255 characters and always zero-terminates: a 300-character name keeps its first
// 255, and field[255] is '\0'.
void CopyText(char (&field)[256], const std::string& text) {
    const std::size_t n = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

SerialPortInfo MakePortInfo(const std::string& name, const std::string& description, const std::string& hardwareId) {
    SerialPortInfo info{};
    CopyText(info.portName, name);
    CopyText(info.description, description);
    CopyText(info.hardwareId, hardwareId);
    return info;
}

std::vector<SerialPortInfo> CSerialPortInfo::availablePortInfos() { return ListPlatformPorts(); }

CSerialPort::CSerialPort() : backend_(MakePlatformBackend()) {}

CSerialPort::CSerialPort(std::unique_ptr<SerialBackend> backend) : backend_(std::move(backend)) {}

CSerialPort::~CSerialPort() { close(); }

void CSerialPort::init(const char* portName, int baudRate, Parity parity, DataBits dataBits, StopBits stopBits,
                       FlowControl flowControl, std::uint32_t readBufferSize) {
    settings_.portName = portName != nullptr ? portName : "";
    settings_.baudRate = baudRate;
    settings_.parity = parity;
    settings_.dataBits = dataBits;
    settings_.stopBits = stopBits;
    settings_.flowControl = flowControl;
    settings_.readBufferSize = readBufferSize;
}

void CSerialPort::setOperateMode(OperateMode mode) { settings_.mode = mode; }

bool CSerialPort::open() {
    close();
    if (!backend_) return Failed(PortError::Io, "no serial backend on this platform");
    if (!backend_->open(settings_)) return Failed();
    failure_ = PortFailure{};
    // The buffer is never below 256 bytes, so readBufferSize 0 or 100 gives 256 while 4096 stays
    // 4096. Refill reads into the whole buffer, so this is the largest piece one read can take.
    buffer_.assign(std::max<std::size_t>(settings_.readBufferSize, kMinReadBuffer), 0);
    return true;
}

void CSerialPort::close() {
    if (backend_) backend_->close();
    buffer_.clear();
    // Dropping head_ and tail_ discards unread bytes, so a reopened port never hands out bytes
    // from the previous session.
    head_ = tail_ = 0;
}

bool CSerialPort::isOpen() const { return backend_ && backend_->isOpen(); }

bool CSerialPort::flushReadBuffers() {
    if (!isOpen()) return Failed(PortError::Io, "port is not open");
    // The local buffer is emptied too, since readData would otherwise still hand out bytes taken
    // before the flush.
    head_ = tail_ = 0;
    return backend_->discardInput() || Failed();
}

int CSerialPort::writeData(const void* data, int size) {
    if (!isOpen()) {
        Failed(PortError::Io, "port is not open");
        return -1;
    }
    if (size <= 0) return 0;
    if (data == nullptr) {
        Failed(PortError::Io, "no data to write");
        return -1;
    }
    const int written = backend_->write(data, size);
    // A short write records the backend's failure but still returns the count, so the caller sees
    // how much went out.
    if (written < size) Failed();
    return written;
}

bool CSerialPort::drain() {
    if (!isOpen()) return Failed(PortError::Io, "port is not open");
    return backend_->drain() || Failed();
}

int CSerialPort::readData(void* data, int size) {
    // Asynchronous mode waits 0 ms: Refill's deadline is now, and only what has already arrived is
    // returned.
    return readData(data, size, settings_.mode == SynchronousOperate ? READ_WAIT : std::chrono::milliseconds(0));
}

int CSerialPort::readData(void* data, int size, std::chrono::milliseconds firstByteWait) {
    if (!isOpen()) {
        Failed(PortError::Io, "port is not open");
        return -1;
    }
    if (size <= 0) return 0;
    if (data == nullptr) {
        Failed(PortError::Io, "no buffer to read into");
        return -1;
    }
    // The backend is read only when the buffer is empty, so a call with bytes at hand returns them
    // without a system call or a wait.
    if (head_ == tail_) {
        const int r = Refill(firstByteWait);
        // 0 means nothing came within the wait, and -1 a failure already stored by Refill.
        if (r <= 0) return r;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(size), tail_ - head_);
    std::memcpy(data, buffer_.data() + head_, n);
    head_ += n;
    if (head_ == tail_) head_ = tail_ = 0;
    return static_cast<int>(n);
}

int CSerialPort::bytesAvailable() {
    if (!isOpen()) return -1;
    const int held = backend_->waiting();
    if (held < 0) return -1;
    const std::size_t taken = tail_ - head_;
    // The sum is capped at 2^30 so it fits in an int; 100 buffered plus 50 held gives 150.
    return static_cast<int>(std::min<std::size_t>(taken + static_cast<std::size_t>(held), 1u << 30));
}

// Fills the empty read buffer with one read of all that has arrived, waiting
// up to `wait` for the first byte.
int CSerialPort::Refill(std::chrono::milliseconds wait) {
    head_ = tail_ = 0;
    const int capacity = static_cast<int>(std::min<std::size_t>(buffer_.size(), 1u << 30));
    const int n = backend_->read(buffer_.data(), capacity, std::chrono::steady_clock::now() + wait);
    if (n < 0) Failed();
    if (n <= 0) return n;
    // Clamping to the buffer size keeps tail_ within buffer_ whatever count the backend reports.
    tail_ = std::min(static_cast<std::size_t>(n), buffer_.size());
    return static_cast<int>(tail_);
}

bool CSerialPort::Failed() {
    failure_ = backend_->failure();
    return false;
}

bool CSerialPort::Failed(PortError kind, const char* message) {
    failure_ = PortFailure{kind, 0, message};
    return false;
}

}  // namespace serial
