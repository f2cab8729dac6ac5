// Windows backend: the Win32 communications API on a synchronous handle.
//
// A read uses only what behaves the same on Windows and under Wine, where
// the Windows tests run: the total read time-out 0/0/N, and reads of bytes
// the driver already holds. The other ways differ between the two. With
// MAXDWORD/MAXDWORD/N Windows returns on the first byte, but Wine waits out
// N. MAXDWORD/0/0 returns at once on both, but leaves the waiting to Sleep,
// which lasts up to a 15.6 ms tick on Windows. Overlapped, a read under
// MAXDWORD/MAXDWORD/N never completes under Wine when nothing comes and
// waits for a full buffer when something does, and one under MAXDWORD/0/0
// waits for data under Wine but returns at once on Windows. An interval
// time-out ends a read only an interval after the last byte. WaitCommEvent
// does not work on Wine's ports. So a read is:
//   1. ReadFile of one byte under the total time-out 0/0/N, N the rest of the
//      caller's wait: it returns as soon as a byte is there, or with nothing
//      after N ms. The time-outs are written only when N changes, and the
//      port object always waits the same few milliseconds, so in a stream
//      they are written once, not twice a read as when they were switched
//      between "wait" and "return at once".
//   2. ClearCommError: how many more bytes the driver holds.
//   3. ReadFile of exactly that many: held bytes complete a read at once
//      whatever the time-outs say, so no switch to a short time-out is needed.
// Three calls a received piece instead of six. Under Wine a time-out switch
// costs two server requests (an ioctl and a wait for it), and so does the
// look-up of the time-outs that a read makes before it waits: two requests a
// piece instead of up to six.
//
// No call waits without a bound: the wait for the first byte is N ms, and a
// read of held bytes that a driver cannot hand over at once ends within N ms
// as well.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "serial/backend.h"
#include "serial/port_name.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

// Errors of a port whose device has gone (adapter unplugged, driver stopped).
bool DeviceGone(DWORD err) {
    return err == ERROR_DEVICE_NOT_CONNECTED || err == ERROR_NOT_READY || err == ERROR_BAD_COMMAND ||
           err == ERROR_GEN_FAILURE || err == ERROR_OPERATION_ABORTED || err == ERROR_FILE_NOT_FOUND ||
           err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_HANDLE;
}

PortError OpenErrorKind(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return PortError::Missing;
        // Windows opens a port exclusively and refuses a second open with
        // "access denied": another program holds it.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return PortError::Busy;
        default:
            return PortError::Io;
    }
}

// Milliseconds until `deadline`, rounded up; 0 once it has passed.
DWORD MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<DWORD>((left + 999) / 1000);
}

class WindowsBackend final : public SerialBackend {
public:
    ~WindowsBackend() override { close(); }

    bool open(const Settings& settings) override {
        close();
        if (settings.portName.empty()) return Fail(PortError::Missing, 0, "no port name given");
        const std::string path = ResolvePortPath(settings.portName);
        handle_ = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            const PortError kind = OpenErrorKind(err);
            if (kind == PortError::Busy)
                return Fail(kind, static_cast<int>(err), path + ": port is in use by another program");
            return Fail(kind, static_cast<int>(err), path + ": " + SystemErrorText(static_cast<int>(err)));
        }
        if (!ApplyLineSettings(settings, path)) return false;
        // Buffer sizes are a request; a driver that keeps its own is fine.
        ::SetupComm(handle_, std::max<DWORD>(settings.readBufferSize, 4096), 4096);
        if (!SetTimeouts(1, WriteBudgetPerByte(settings.baudRate)))
            return FailAndClose(PortError::Io, ::GetLastError(), path + ": SetCommTimeouts");
        ::PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
        ClearFailure();
        return true;
    }

    void close() override {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

    int read(void* data, int size, Deadline deadline) override {
        if (size <= 0) return 0;
        auto* bytes = static_cast<unsigned char*>(data);
        DWORD got = 0;
        const DWORD waitMs = MsUntil(deadline);
        if (waitMs > 0 && !WaitForFirstByte(bytes, waitMs, got)) return -1;
        if (got == static_cast<DWORD>(size)) return size;
        // Also after a read that brought nothing: a line that went away
        // under Wine (the pseudo-terminal hung up) reads as 0 bytes once the
        // wait is over, and only the status query fails.
        DWORD held = 0;
        if (!Held(held)) return got > 0 ? static_cast<int>(got) : -1;
        const DWORD want = std::min(held, static_cast<DWORD>(size) - got);
        DWORD more = 0;
        if (want > 0 && !ReadHeld(bytes + got, want, more)) return got > 0 ? static_cast<int>(got) : -1;
        return static_cast<int>(got + more);
    }

    int write(const void* data, int size) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        int written = 0;
        while (written < size) {
            DWORD n = 0;
            if (!::WriteFile(handle_, bytes + written, static_cast<DWORD>(size - written), &n, nullptr)) {
                const DWORD err = ::GetLastError();
                Fail(PortError::Io, static_cast<int>(err), "write: " + SystemErrorText(static_cast<int>(err)));
                return -1;
            }
            if (n == 0) {
                // The write time-out ran out with the line blocked.
                Fail(PortError::Io, static_cast<int>(ERROR_TIMEOUT), "write timed out");
                return written;
            }
            written += static_cast<int>(n);
        }
        return written;
    }

    bool drain() override {
        // The write time-outs bound how long the driver may hold our bytes.
        if (::FlushFileBuffers(handle_)) return true;
        const DWORD err = ::GetLastError();
        return Fail(PortError::Io, static_cast<int>(err), "drain: " + SystemErrorText(static_cast<int>(err)));
    }

    bool discardInput() override {
        if (::PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT)) return true;
        const DWORD err = ::GetLastError();
        return Fail(PortError::Io, static_cast<int>(err), "PurgeComm: " + SystemErrorText(static_cast<int>(err)));
    }

private:
    bool FailAndClose(PortError kind, DWORD err, const std::string& message) {
        close();
        return Fail(kind, static_cast<int>(err), message);
    }

    // Milliseconds a write may take per byte: twice the line time, at least 1.
    static DWORD WriteBudgetPerByte(int baudRate) {
        const int rate = std::max(baudRate, 1);
        return static_cast<DWORD>(std::max(1, (2 * 10 * 1000 + rate - 1) / rate));
    }

    bool ApplyLineSettings(const Settings& s, const std::string& path) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(handle_, &dcb)) {
            const DWORD err = ::GetLastError();
            return FailAndClose(PortError::NotASerialPort, err,
                                path + ": not a serial port (" + SystemErrorText(static_cast<int>(err)) + ")");
        }
        if (s.baudRate <= 0)
            return FailAndClose(PortError::Io, ERROR_INVALID_PARAMETER,
                                path + ": invalid baud rate " + std::to_string(s.baudRate));
        dcb.BaudRate = static_cast<DWORD>(s.baudRate);
        dcb.ByteSize = static_cast<BYTE>(s.dataBits);
        switch (s.parity) {
            case ParityOdd:
                dcb.Parity = ODDPARITY;
                break;
            case ParityEven:
                dcb.Parity = EVENPARITY;
                break;
            case ParityMark:
                dcb.Parity = MARKPARITY;
                break;
            case ParitySpace:
                dcb.Parity = SPACEPARITY;
                break;
            default:
                dcb.Parity = NOPARITY;
                break;
        }
        dcb.fParity = s.parity != ParityNone;
        switch (s.stopBits) {
            case StopOneAndHalf:
                dcb.StopBits = ONE5STOPBITS;
                break;
            case StopTwo:
                dcb.StopBits = TWOSTOPBITS;
                break;
            default:
                dcb.StopBits = ONESTOPBIT;
                break;
        }
        dcb.fBinary = TRUE;
        dcb.fOutxCtsFlow = s.flowControl == FlowHardware;
        dcb.fRtsControl = s.flowControl == FlowHardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = dcb.fInX = s.flowControl == FlowSoftware;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        // With this set, a line error would stop every read and write until
        // ClearCommError; we prefer the bytes and the checksum's verdict.
        dcb.fAbortOnError = FALSE;
        if (!::SetCommState(handle_, &dcb)) {
            const DWORD err = ::GetLastError();
            return FailAndClose(PortError::Io, err,
                                path + ": cannot set " + std::to_string(s.baudRate) +
                                    " baud: " + SystemErrorText(static_cast<int>(err)));
        }
        // A driver that cannot produce the rate may report the one it chose;
        // a UART tolerates about 2 %, anything further off is another rate.
        DCB actual{};
        actual.DCBlength = sizeof actual;
        if (::GetCommState(handle_, &actual)) {
            const long wanted = s.baudRate;
            const long got = static_cast<long>(actual.BaudRate);
            if (std::labs(got - wanted) * 50 > wanted)
                return FailAndClose(PortError::Io, ERROR_INVALID_PARAMETER,
                                    path + ": cannot set " + std::to_string(wanted) + " baud (driver chose " +
                                        std::to_string(got) + ")");
        }
        return true;
    }

    // Read time-out: total `readMs` for the whole request (0/0/N), never 0,
    // which would mean "no time-out".
    bool SetTimeouts(DWORD readMs, DWORD writePerByte) {
        readMs = std::max<DWORD>(readMs, 1);
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = 0;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = readMs;
        t.WriteTotalTimeoutMultiplier = writePerByte;
        t.WriteTotalTimeoutConstant = 1000;
        if (!::SetCommTimeouts(handle_, &t)) return false;
        readMs_ = readMs;
        writePerByte_ = writePerByte;
        return true;
    }

    // Bytes the driver holds that have not been read.
    bool Held(DWORD& held) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle_, &errors, &status)) {
            const DWORD err = ::GetLastError();
            return LineFailed(err);
        }
        held = status.cbInQue;
        return true;
    }

    // One byte, or none when `waitMs` runs out; `got` says which. The
    // time-outs are written only when the wait differs from the last one.
    bool WaitForFirstByte(unsigned char* data, DWORD waitMs, DWORD& got) {
        got = 0;
        if (waitMs != readMs_ && !SetTimeouts(waitMs, writePerByte_)) return LineFailed(::GetLastError());
        if (!::ReadFile(handle_, data, 1, &got, nullptr)) return LineFailed(::GetLastError());
        return true;
    }

    // `count` bytes that the driver holds; they complete the read at once.
    bool ReadHeld(unsigned char* data, DWORD count, DWORD& got) {
        got = 0;
        if (!::ReadFile(handle_, data, count, &got, nullptr)) return LineFailed(::GetLastError());
        return true;
    }

    bool LineFailed(DWORD err) {
        const std::string text = DeviceGone(err) ? "port vanished" : "read: " + SystemErrorText(static_cast<int>(err));
        return Fail(PortError::Io, static_cast<int>(err), text);
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD readMs_ = 0;
    DWORD writePerByte_ = 1;
};

}  // namespace

std::unique_ptr<SerialBackend> MakePlatformBackend() { return std::make_unique<WindowsBackend>(); }

std::string SystemErrorText(int systemError) {
    char* text = nullptr;
    const DWORD n =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(systemError), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                         reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(systemError);
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace serial
