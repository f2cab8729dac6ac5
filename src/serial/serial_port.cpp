#include "serial/serial_port.h"

namespace serial {

CSerialPort::CSerialPort() : backend_(MakePlatformBackend()) {}

CSerialPort::CSerialPort(std::unique_ptr<SerialBackend> backend) : backend_(std::move(backend)) {}

CSerialPort::~CSerialPort() {
    if (backend_) backend_->close();
}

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

bool CSerialPort::open() { return backend_ && backend_->open(settings_); }

void CSerialPort::close() {
    if (backend_) backend_->close();
}

bool CSerialPort::isOpen() const { return backend_ && backend_->isOpen(); }

bool CSerialPort::flushReadBuffers() { return backend_ && backend_->flushReadBuffers(); }

int CSerialPort::writeData(const void* data, int size) { return backend_ ? backend_->writeData(data, size) : -1; }

int CSerialPort::readData(void* data, int size) { return backend_ ? backend_->readData(data, size) : -1; }

const std::string& CSerialPort::lastError() const {
    static const std::string kNoBackend = "no serial backend on this platform";
    return backend_ ? backend_->lastError() : kNoBackend;
}

}  // namespace serial
