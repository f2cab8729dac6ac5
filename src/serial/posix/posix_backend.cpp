// POSIX termios backend (Linux: termios2 for arbitrary rates).
//
// The port is opened non-blocking and every wait is an explicit poll() with
// a bound, so no call can hang on a line that has gone quiet or away.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "serial/backend.h"
#include "serial/port_name.h"
#include "serial/posix/line_rate_linux.h"

namespace serial {
namespace {

// Most bytes taken from the system by one read.
constexpr std::size_t kMaxRead = 1u << 20;

using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // Round up so that a wait never ends before its deadline.
    return static_cast<int>(left) + 1;
}

speed_t StandardRateConstant(int rate) {
    switch (rate) {
        case 50:
            return B50;
        case 75:
            return B75;
        case 110:
            return B110;
        case 134:
            return B134;
        case 150:
            return B150;
        case 200:
            return B200;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 500000:
            return B500000;
        case 576000:
            return B576000;
        case 921600:
            return B921600;
        case 1000000:
            return B1000000;
        case 1152000:
            return B1152000;
        case 1500000:
            return B1500000;
        case 2000000:
            return B2000000;
        case 2500000:
            return B2500000;
        case 3000000:
            return B3000000;
        case 3500000:
            return B3500000;
        case 4000000:
            return B4000000;
        default:
            return B0;
    }
}

// Control-line and serial-info requests that a tty does not implement
// (pseudo-terminals, some USB adapters) fail with one of these.
bool NotSupported(int err) { return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP; }

// The kind of failure an open() errno stands for.
PortError OpenErrorKind(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
        case ENXIO:
            return PortError::Missing;
        case EBUSY:
        case EWOULDBLOCK:
            return PortError::Busy;
        case EACCES:
        case EPERM:
        case EROFS:
            return PortError::Denied;
        default:
            return PortError::Io;
    }
}

class PosixBackend final : public SerialBackend {
public:
    ~PosixBackend() override { close(); }

    bool open(const Settings& settings) override {
        close();
        const std::string path = ResolvePortPath(settings.portName);
        if (settings.portName.empty()) return Fail(PortError::Missing, 0, "no port name given");

        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return Fail(OpenErrorKind(errno), errno, path + ": " + std::strerror(errno));

        // Both locks: flock() keeps out programs that honour advisory locks
        // (and a second open within this process); TIOCEXCL keeps out every
        // other non-root open of the device.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return FailAndClose(PortError::Busy, errno, path + ": port is in use by another program");
        }
        if (::ioctl(fd_, TIOCEXCL) != 0 && !NotSupported(errno))
            return FailAndClose(PortError::Io, errno, path + ": TIOCEXCL: " + std::strerror(errno));
        exclusive_ = true;

        if (!ApplyLineSettings(settings, path)) return false;
        EnableLowLatency();
        ::tcflush(fd_, TCIOFLUSH);

        baudRate_ = settings.baudRate;
        ClearFailure();
        return true;
    }

    void close() override {
        if (fd_ < 0) return;
        // The exclusive flag lives on the tty, not on our descriptor: a tty
        // that outlives us (a pseudo-terminal whose master stays open) would
        // keep refusing everyone else.
        if (exclusive_) ::ioctl(fd_, TIOCNXCL);
        exclusive_ = false;
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }

    bool isOpen() const override { return fd_ >= 0; }

    bool discardInput() override {
        if (::tcflush(fd_, TCIFLUSH) == 0) return true;
        return Fail(PortError::Io, errno, std::string("tcflush: ") + std::strerror(errno));
    }

    bool drain() override {
        // tcdrain() could wait forever on a line held by flow control; ask
        // the driver for what is left instead, with a bound.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        for (;;) {
            int pending = 0;
            if (::ioctl(fd_, TIOCOUTQ, &pending) != 0)
                return Fail(PortError::Io, errno, std::string("TIOCOUTQ: ") + std::strerror(errno));
            if (pending <= 0) return true;
            if (Clock::now() >= deadline) return Fail(PortError::Io, 0, "drain timed out");
            ::usleep(1000);
        }
    }

    int waiting() override {
        int held = 0;
        if (::ioctl(fd_, FIONREAD, &held) != 0 || held < 0) return -1;
        return held;
    }

    int write(const void* data, int size) override {
        // Bound: twice the time the bytes take on the line, plus a second.
        const auto lineMs = static_cast<long long>(size) * 10 * 1000 / std::max(baudRate_, 1);
        const auto deadline = Clock::now() + std::chrono::milliseconds(2 * lineMs + 1000);
        const auto* bytes = static_cast<const unsigned char*>(data);
        int written = 0;
        while (written < size) {
            const ssize_t n = ::write(fd_, bytes + written, static_cast<std::size_t>(size - written));
            if (n > 0) {
                written += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                Fail(PortError::Io, errno, std::string("write: ") + std::strerror(errno));
                return -1;
            }
            const int waitMs = MsUntil(deadline);
            if (waitMs == 0) {
                Fail(PortError::Io, ETIMEDOUT, "write timed out");
                return written;
            }
            pollfd p{fd_, POLLOUT, 0};
            const int r = ::poll(&p, 1, waitMs);
            if (r < 0 && errno != EINTR) {
                Fail(PortError::Io, errno, std::string("poll: ") + std::strerror(errno));
                return -1;
            }
            if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                Fail(PortError::Io, EIO, "port hung up");
                return -1;
            }
        }
        return written;
    }

    // One read of all that has arrived, waiting until `deadline` for the
    // first byte.
    int read(void* data, int size, Deadline deadline) override {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, MsUntil(deadline));
            if (r < 0) {
                if (errno == EINTR) continue;
                Fail(PortError::Io, errno, std::string("poll: ") + std::strerror(errno));
                return -1;
            }
            if (r == 0) return 0;
            if (!(p.revents & POLLIN)) {
                // POLLHUP, POLLERR or POLLNVAL with nothing left to read.
                Fail(PortError::Io, EIO, "port hung up or failed");
                return -1;
            }
            const ssize_t n = ::read(fd_, data, std::min(static_cast<std::size_t>(size), kMaxRead));
            if (n > 0) return static_cast<int>(n);
            if (n == 0) {
                // Readable with no data: the device has gone (unplugged adapter).
                Fail(PortError::Io, ENODEV, "port vanished");
                return -1;
            }
            if (errno == EINTR || errno == EAGAIN) {
                if (MsUntil(deadline) == 0) return 0;
                continue;
            }
            Fail(PortError::Io, errno, std::string("read: ") + std::strerror(errno));
            return -1;
        }
    }

private:
    bool FailAndClose(PortError kind, int err, const std::string& message) {
        close();
        return Fail(kind, err, message);
    }

    bool ApplyLineSettings(const Settings& s, const std::string& path) {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0)
            return FailAndClose(PortError::NotASerialPort, errno,
                                path + ": not a serial port (" + std::strerror(errno) + ")");
        if (s.baudRate <= 0)
            return FailAndClose(PortError::Io, EINVAL, path + ": invalid baud rate " + std::to_string(s.baudRate));

        ::cfmakeraw(&tio);
        tio.c_cflag |= CREAD | CLOCAL;
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        switch (s.dataBits) {
            case DataBits5:
                tio.c_cflag |= CS5;
                break;
            case DataBits6:
                tio.c_cflag |= CS6;
                break;
            case DataBits7:
                tio.c_cflag |= CS7;
                break;
            default:
                tio.c_cflag |= CS8;
                break;
        }
        switch (s.parity) {
            case ParityOdd:
                tio.c_cflag |= PARENB | PARODD;
                break;
            case ParityEven:
                tio.c_cflag |= PARENB;
                break;
            case ParityMark:
                tio.c_cflag |= PARENB | PARODD | CMSPAR;
                break;
            case ParitySpace:
                tio.c_cflag |= PARENB | CMSPAR;
                break;
            default:
                break;
        }
        // Termios has no 1.5 stop bits; the UART uses 1.5 when 2 are asked
        // for with 5 data bits.
        if (s.stopBits != StopOne) tio.c_cflag |= CSTOPB;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        if (s.flowControl == FlowHardware) tio.c_cflag |= CRTSCTS;
        if (s.flowControl == FlowSoftware) tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;

        const speed_t constant = StandardRateConstant(s.baudRate);
        if (constant != B0) {
            ::cfsetispeed(&tio, constant);
            ::cfsetospeed(&tio, constant);
        }
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
            return FailAndClose(PortError::Io, errno, path + ": tcsetattr: " + std::strerror(errno));
        if (constant == B0 && !linux_rate::SetArbitraryRate(fd_, static_cast<unsigned>(s.baudRate)))
            return FailAndClose(PortError::Io, errno,
                                path + ": cannot set " + std::to_string(s.baudRate) + " baud: " + std::strerror(errno));

        // A driver that cannot produce the rate reports the one it chose; a
        // UART tolerates about 2 %, anything further off is another rate.
        const long actual = linux_rate::ReadOutputRate(fd_);
        if (actual >= 0) {
            const long wanted = s.baudRate;
            if (std::labs(actual - wanted) * 50 > wanted)
                return FailAndClose(PortError::Io, EINVAL,
                                    path + ": cannot set " + std::to_string(wanted) + " baud (driver chose " +
                                        std::to_string(actual) + ")");
        }
        return true;
    }

    // USB adapters otherwise hold received bytes back for up to 16 ms.
    void EnableLowLatency() {
        serial_struct info{};
        if (::ioctl(fd_, TIOCGSERIAL, &info) != 0) return;  // not offered (pseudo-terminal, ...)
        if (info.flags & ASYNC_LOW_LATENCY) return;
        info.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd_, TIOCSSERIAL, &info);  // best effort: some drivers refuse
    }

    int fd_ = -1;
    bool exclusive_ = false;
    int baudRate_ = 9600;
};

}  // namespace

std::unique_ptr<SerialBackend> MakePlatformBackend() { return std::make_unique<PosixBackend>(); }

std::string SystemErrorText(int systemError) { return std::strerror(systemError); }

}  // namespace serial
