// Who serves a link: a lock on a file beside it ("LINK.lock"), held by the
// lxsim that made the link for as long as it runs. The lock ends with its
// holder, however it ends (a kill included), so a link whose lock nobody
// holds is stale and is taken over; the terminal the link points at says
// nothing about its owner, since terminal numbers are given out again.
#pragma once

#include <sys/types.h>

#include <string>

namespace lxsim {

class LinkLock {
public:
    LinkLock() = default;
    ~LinkLock();
    LinkLock(const LinkLock&) = delete;
    LinkLock& operator=(const LinkLock&) = delete;

    // Takes the lock of `link` and writes our process number into its file.
    // False with `error` set when another process holds it ("LINK is served
    // by another lxsim (process N); not taking it over") or the file cannot
    // be made. Never blocks.
    bool Take(const std::string& link, std::string& error);

    // The lock file of `link`.
    static std::string PathFor(const std::string& link);

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace lxsim
