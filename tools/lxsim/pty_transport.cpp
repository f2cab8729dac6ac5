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
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

}  // namespace

PtyTransport::~PtyTransport() {
    RemoveLink();
    if (master_ >= 0) ::close(master_);
}

// Only while it still points to our slave: whoever replaced it keeps it.
void PtyTransport::RemoveLink() {
    if (linkPath_.empty()) return;
    char target[4096];
    const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath_) ::unlink(linkPath_.c_str());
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

// What one Serve run keeps between turns of its loop.
struct PtyTransport::ServeState {
    ServeState(Device& d, const ServeOptions& o, std::ostream& l, std::ostream& a)
        : device(d),
          options(o),
          log(l),
          announce(a),
          byteTime(10'000'000'000LL / std::max(o.baud, 1)),
          // Replies go out in pieces of about a millisecond of line time.
          piece(std::max<std::size_t>(1, static_cast<std::size_t>(milliseconds(1) / byteTime))) {}

    Device& device;
    const ServeOptions& options;
    std::ostream& log;
    std::ostream& announce;
    const nanoseconds byteTime;  // 10 bits per byte on the line
    const std::size_t piece;
    std::deque<Outgoing> queue;
    Clock::time_point lineFree = Clock::now();  // when the last queued byte leaves the line
    bool client = false;
    bool lingering = false;  // the last spectrum of a bounded run is on its way
    Clock::time_point lingerEnd{};
    std::uint64_t spectraHere = 0;  // served on the present pseudo-terminal
    bool vanished = false;          // no pseudo-terminal until `returnAt`
    Clock::time_point returnAt{};
};

void PtyTransport::Serve(Device& device, const ServeOptions& options, volatile std::sig_atomic_t& stop,
                         std::ostream& log, std::ostream& announce) {
    ServeState state(device, options, log, announce);
    while (!stop) {
        const Clock::time_point now = Clock::now();
        if (state.vanished) {
            if (now < state.returnAt) {
                std::this_thread::sleep_for(std::min<nanoseconds>(kIdleWait, state.returnAt - now));
                continue;
            }
            if (!Return(state)) break;
            continue;
        }
        if (state.lingering && now >= state.lingerEnd) break;
        nanoseconds wait = SendDue(state, now);
        if (state.lingering)
            wait = std::min<nanoseconds>(wait, std::max<nanoseconds>(state.lingerEnd - now, nanoseconds(0)));
        if (!TakeInput(state, wait)) break;
    }
}

nanoseconds PtyTransport::SendDue(ServeState& state, Clock::time_point now) {
    nanoseconds wait = kIdleWait;
    while (!state.queue.empty()) {
        Outgoing& out = state.queue.front();
        if (now < out.start) return std::min<nanoseconds>(wait, out.start - now);
        const auto carried = static_cast<std::size_t>((now - out.start) / state.byteTime);
        const std::size_t due = std::min(out.bytes.size(), carried);
        if (due > out.sent) {
            const ssize_t n = ::write(master_, out.bytes.data() + out.sent, due - out.sent);
            if (n > 0) {
                out.sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EIO) {
                ClientGone(state);
                return wait;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                state.log << "lxsim: write failed: " << std::strerror(errno) << std::endl;
                state.queue.clear();
                return wait;
            } else {
                return std::min<nanoseconds>(wait, milliseconds(1));  // client not reading: try again soon
            }
        }
        if (out.sent == out.bytes.size()) {
            if (out.spectrum) ++state.spectraHere;
            if (out.spectrum && ++spectraSent_ == state.options.exitAfterSpectra && !state.lingering) {
                state.lingering = true;
                state.lingerEnd = now + kLinger;
            }
            state.queue.pop_front();
            continue;
        }
        const std::size_t target = std::min(out.bytes.size(), out.sent + state.piece);
        return std::min<nanoseconds>(wait, out.start + state.byteTime * static_cast<long long>(target) - now);
    }
    return wait;
}

bool PtyTransport::TakeInput(ServeState& state, nanoseconds wait) {
    pollfd p{master_, POLLIN, 0};
    const timespec timeout{0, static_cast<long>(std::max<nanoseconds>(wait, nanoseconds(0)).count())};
    const int r = ::ppoll(&p, 1, &timeout, nullptr);
    if (r < 0) {
        if (errno == EINTR) return true;
        state.log << "lxsim: poll failed: " << std::strerror(errno) << std::endl;
        return false;
    }
    if (r == 0) return true;

    std::uint8_t buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) {
        // EIO (or end of file): nobody holds the slave side now.
        ClientGone(state);
        if (state.lingering) return false;
        std::this_thread::sleep_for(kNoClientRetry);
        return true;
    }
    const Clock::time_point now = Clock::now();
    if (!state.client) AcceptReopen(state);
    if (state.lingering) return true;  // the run is over; the last spectrum is on its way
    if (state.options.vanishAfterSpectra > 0 && state.spectraHere >= state.options.vanishAfterSpectra) {
        Vanish(state);  // this request stays unanswered
        return state.options.returnAfterMs >= 0;
    }

    for (Exchange& ex : state.device.Receive(buffer, static_cast<std::size_t>(n), NowMs())) {
        if (state.options.logRequests) state.log << "lxsim: " << ex.summary << std::endl;
        if (ex.reply.empty()) continue;
        Outgoing out;
        out.start = std::max(now + milliseconds(ex.delayMs), state.lineFree);
        state.lineFree = out.start + state.byteTime * static_cast<long long>(ex.reply.size());
        out.bytes = std::move(ex.reply);
        out.spectrum = ex.spectrum;
        state.queue.push_back(std::move(out));
    }
    return true;
}

void PtyTransport::ClientGone(ServeState& state) {
    if (state.client && state.options.logRequests) state.log << "lxsim: client closed the port" << std::endl;
    state.client = false;
    state.queue.clear();
    state.lineFree = Clock::now();
    state.device.ResetLine();
}

// A client (re)opened the port: make sure the line is raw before the first
// reply, whatever the last client left behind.
void PtyTransport::AcceptReopen(ServeState& state) {
    MakeLineRaw();
    state.client = true;
}

void PtyTransport::Vanish(ServeState& state) {
    if (state.options.logRequests)
        state.log << "lxsim: port vanished after " << state.spectraHere << " spectra" << std::endl;
    state.client = false;  // not a client that closed the port
    ClientGone(state);
    RemoveLink();
    ::close(master_);  // the client's side hangs up
    master_ = -1;
    state.vanished = true;
    state.returnAt = Clock::now() + milliseconds(std::max(state.options.returnAfterMs, 0LL));
}

bool PtyTransport::Return(ServeState& state) {
    state.vanished = false;
    state.spectraHere = 0;
    std::string error;
    // The link stays ours while it is gone (its lock is held all along).
    if (Open(error) && CreateLink(linkPath_, error)) {
        if (state.options.logRequests)
            state.log << "lxsim: port back at " << linkPath_ << " (" << slavePath_ << ")" << std::endl;
        state.announce << linkPath_ << std::endl;
        return true;
    }
    state.log << "lxsim: " << error << std::endl;
    return false;
}

}  // namespace lxsim
