#include "lxview/browser_handoff.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/text.h"

namespace lxview {
namespace {

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool BrowserHandoff::Open(const std::string& url, bool secret, std::string& error, const std::string& opener) {
    std::string target = url;
    if (secret) {
        Remove();
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lxview-XXXXXX";
        // mkdtemp makes it 0700: only this user can look inside.
        if (::mkdtemp(pattern.data()) == nullptr) {
            error = "cannot create a temporary directory " + pattern + ": " + std::strerror(errno);
            return false;
        }
        dir_ = pattern;
        file_ = dir_ + "/open.html";
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const std::string href = lx::MarkupEscaped(url);
        std::string page = "<!doctype html>\n<meta charset=\"utf-8\">\n";
        page += "<meta name=\"referrer\" content=\"no-referrer\">\n";
        page += "<meta http-equiv=\"refresh\" content=\"0; url=" + href + "\">\n";
        page += "<title>lxview</title>\n<a href=\"" + href + "\">open lxview</a>\n";
        const bool written = fd >= 0 && WriteAll(fd, page);
        if (fd >= 0) ::close(fd);
        if (!written) {
            error = "cannot write " + file_ + ": " + std::strerror(errno);
            Remove();
            return false;
        }
        target = file_;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp(opener.c_str(), opener.c_str(), target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        error = std::string("cannot start a browser: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void BrowserHandoff::Remove() {
    if (!file_.empty()) ::unlink(file_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
    file_.clear();
    dir_.clear();
}

}  // namespace lxview
