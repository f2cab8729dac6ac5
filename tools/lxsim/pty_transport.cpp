#include "lxsim/pty_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

namespace lxsim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// With no client on the slave side the master reads EIO at once; this is
// how often we look again.
constexpr milliseconds kNoClientRetry{10};
// Longest sleep when idle, so that a stop request is seen promptly.
constexpr milliseconds kIdleWait{50};
// After the last spectrum of a bounded run: time for the client to read it.
constexpr milliseconds kLinger{500};

struct Outgoing {
    Bytes bytes;
    std::size_t sent = 0;
    Clock::time_point start;  // when the first byte begins on the line
    bool spectrum = false;
};

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

}  // namespace

PtyTransport::~PtyTransport() {
    if (!linkPath_.empty()) {
        char target[4096];
        const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath_) ::unlink(linkPath_.c_str());
    }
    if (master_ >= 0) ::close(master_);
}

bool PtyTransport::Open(std::string& error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    char name[256];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    slavePath_ = name;
    MakeLineRaw();
    return true;
}

// Settings made through the master apply to the slave side. Without raw mode
// the line would echo our replies back to us and translate bytes.
void PtyTransport::MakeLineRaw() {
    termios tio{};
    if (::tcgetattr(master_, &tio) != 0) return;
    termios raw = tio;
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    if (std::memcmp(&raw, &tio, sizeof tio) != 0) ::tcsetattr(master_, TCSANOW, &raw);
}

std::string LiveTerminalBehind(const std::string& link) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    const std::string path(target, static_cast<std::size_t>(n));
    // Looked at, never opened: opening it would look like a client to
    // whoever serves it.
    if (path.rfind("/dev/pts/", 0) != 0 || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    return path;
}

bool PtyTransport::CreateLink(const std::string& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = path + " exists and is not a symlink; not replacing it";
            return false;
        }
        ::unlink(path.c_str());
    }
    if (::symlink(slavePath_.c_str(), path.c_str()) != 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    linkPath_ = path;
    return true;
}

void PtyTransport::Serve(Device& device, const ServeOptions& options, volatile std::sig_atomic_t& stop,
                         std::ostream& log) {
    const nanoseconds byteTime{10'000'000'000LL / std::max(options.baud, 1)};
    // Replies go out in pieces of about a millisecond of line time.
    const std::size_t piece = std::max<std::size_t>(1, static_cast<std::size_t>(milliseconds(1) / byteTime));

    std::deque<Outgoing> queue;
    Clock::time_point lineFree = Clock::now();  // when the last queued byte leaves the line
    bool client = false;
    bool lingering = false;
    Clock::time_point lingerEnd{};

    auto clientGone = [&] {
        if (client && options.logRequests) log << "lxsim: client closed the port" << std::endl;
        client = false;
        queue.clear();
        lineFree = Clock::now();
        device.ResetLine();
    };

    while (!stop) {
        Clock::time_point now = Clock::now();
        if (lingering && now >= lingerEnd) break;

        // Write the bytes of the front reply that the line has carried by now.
        nanoseconds wait = kIdleWait;
        while (!queue.empty()) {
            Outgoing& out = queue.front();
            if (now < out.start) {
                wait = std::min<nanoseconds>(wait, out.start - now);
                break;
            }
            const auto carried = static_cast<std::size_t>((now - out.start) / byteTime);
            const std::size_t due = std::min(out.bytes.size(), carried);
            if (due > out.sent) {
                const ssize_t n = ::write(master_, out.bytes.data() + out.sent, due - out.sent);
                if (n > 0) {
                    out.sent += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EIO) {
                    clientGone();
                    break;
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    log << "lxsim: write failed: " << std::strerror(errno) << std::endl;
                    queue.clear();
                    break;
                } else {
                    wait = std::min<nanoseconds>(wait, milliseconds(1));  // client not reading: try again soon
                    break;
                }
            }
            if (out.sent == out.bytes.size()) {
                if (out.spectrum && ++spectraSent_ == options.exitAfterSpectra && !lingering) {
                    lingering = true;
                    lingerEnd = now + kLinger;
                }
                queue.pop_front();
                continue;
            }
            const std::size_t target = std::min(out.bytes.size(), out.sent + piece);
            wait = std::min<nanoseconds>(wait, out.start + byteTime * static_cast<long long>(target) - now);
            break;
        }
        if (lingering) wait = std::min<nanoseconds>(wait, std::max<nanoseconds>(lingerEnd - now, nanoseconds(0)));

        pollfd p{master_, POLLIN, 0};
        const timespec timeout{0, static_cast<long>(std::max<nanoseconds>(wait, nanoseconds(0)).count())};
        const int r = ::ppoll(&p, 1, &timeout, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            log << "lxsim: poll failed: " << std::strerror(errno) << std::endl;
            break;
        }
        if (r == 0) continue;

        std::uint8_t buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            // EIO (or end of file): nobody holds the slave side now.
            clientGone();
            if (lingering) break;
            std::this_thread::sleep_for(kNoClientRetry);
            continue;
        }
        now = Clock::now();
        if (!client) {
            // A client (re)opened the port: make sure the line is raw before
            // the first reply, whatever the last client left behind.
            MakeLineRaw();
            client = true;
        }
        if (lingering) continue;  // the run is over; the last spectrum is on its way

        for (Exchange& ex : device.Receive(buffer, static_cast<std::size_t>(n), NowMs())) {
            if (options.logRequests) log << "lxsim: " << ex.summary << std::endl;
            if (ex.reply.empty()) continue;
            Outgoing out;
            out.start = std::max(now + milliseconds(ex.delayMs), lineFree);
            lineFree = out.start + byteTime * static_cast<long long>(ex.reply.size());
            out.bytes = std::move(ex.reply);
            out.spectrum = ex.spectrum;
            queue.push_back(std::move(out));
        }
    }
}

}  // namespace lxsim
