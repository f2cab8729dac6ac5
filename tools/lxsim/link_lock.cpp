#include "lxsim/link_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lxsim {
namespace {

// The process number a holder wrote into the file; empty when it wrote none.
// A holder writes it just after taking the lock, so an empty file is looked
// at again a few times (for at most about 200 ms).
std::string HolderOf(int fd) {
    for (int look = 0; look < 20; ++look) {
        char text[32];
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        std::string holder;
        for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) holder += text[i];
        if (n > 0 && text[n - 1] == '\n' && !holder.empty()) return holder;
        ::usleep(10000);
    }
    return {};
}

}  // namespace

std::string LinkLock::PathFor(const std::string& link) { return link + ".lock"; }

LinkLock::~LinkLock() {
    if (fd_ < 0) return;
    // Removed while still held, so that nobody can lock this file and
    // believe it is the one at the path (Take checks for that).
    ::unlink(path_.c_str());
    ::close(fd_);
}

bool LinkLock::Take(const std::string& link, std::string& error) {
    const std::string path = PathFor(link);
    // A holder that ends removes the file; one that is killed leaves it. A
    // file locked just as its holder removed it is not the one at the path
    // any more: then open the path again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
        if (fd < 0) {
            error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            error = path + " is not a regular file; not taking " + link + " over";
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            const std::string holder = why == EWOULDBLOCK ? HolderOf(fd) : std::string();
            ::close(fd);
            if (why != EWOULDBLOCK) {
                error = "cannot lock " + path + ": " + std::strerror(why);
            } else {
                error = link + " is served by another lxsim" + (holder.empty() ? "" : " (process " + holder + ")") +
                        "; not taking it over";
            }
            return false;
        }
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
            ::close(fd);
            continue;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        fd_ = fd;
        path_ = path;
        return true;
    }
    error = path + " keeps changing; not taking " + link + " over";
    return false;
}

}  // namespace lxsim
