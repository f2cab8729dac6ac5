/*
 * Opens the page in the user's browser, optionally through a local forwarding file, so that a URL
 * carrying the token is never an argument on a process command line. Open with `secret` makes a
 * fresh directory, writes a page into it that redirects to the URL, and starts the opener on that
 * file instead; without `secret` the URL is passed directly. The platform helpers share one set of
 * names, chosen by _WIN32 at compile time. dir_ and file_ remember what was created so that
 * Remove, run again before each new handoff and on destruction, can delete it.
 */
#include "lxview/browser_handoff.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/text.h"

namespace lxview {
namespace {

// The page that sends the browser on to `url`, without a referrer.
std::string ForwardingPage(const std::string& url) {
    // The URL is escaped before it goes into attribute values, so a quote or '&' in it cannot end
    // the attribute.
    const std::string href = lx::MarkupEscaped(url);
    std::string page = "<!doctype html>\n<meta charset=\"utf-8\">\n";
    // no-referrer keeps the token-bearing URL of this page out of the Referer header sent on to
    // the server.
    page += "<meta name=\"referrer\" content=\"no-referrer\">\n";
    // A zero-second refresh redirects at once; the link below is the fallback when refresh is not
    // followed.
    page += "<meta http-equiv=\"refresh\" content=\"0; url=" + href + "\">\n";
    page += "<title>lxview</title>\n<a href=\"" + href + "\">open lxview</a>\n";
    return page;
}

#ifdef _WIN32
std::string SystemMessage(DWORD code) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string message = text;
    // Trims the trailing line break and period from the system text so it reads well after "...:
    // ".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

// A new directory under the user's temporary folder, with a name nobody
// can guess beforehand; false with `error` set.
bool MakePrivateDirectory(std::string& dir, std::string& error) {
    char base[MAX_PATH + 1] = {};
    // GetTempPathA returns the length written, or the size needed when the buffer is too small,
    // hence the check against MAX_PATH.
    const DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length > MAX_PATH) {
        error = "cannot find the temporary folder: " + SystemMessage(GetLastError());
        return false;
    }
    std::random_device random;
    // Only a name clash is retried, up to 16 times with new random names; any other error stops at
    // once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        // Two 32-bit draws give 16 hex digits after "lxview-".
        std::snprintf(name, sizeof name, "lxview-%08x%08x", random(), random());
        dir = std::string(base) + name;
        if (CreateDirectoryA(dir.c_str(), nullptr)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    error = "cannot create a temporary directory " + dir + ": " + SystemMessage(GetLastError());
    dir.clear();
    return false;
}

bool WriteNewFile(const std::string& path, const std::string& text) {
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(file);
    return ok;
}

bool StartOpener(const std::string& opener, const std::string& target, std::string& error) {
    // ShellExecute returns a value above 32 when it started something.
    const HINSTANCE started =
        opener.empty()
            ? ShellExecuteA(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL)
            : ShellExecuteA(nullptr, "open", opener.c_str(), ("\"" + target + "\"").c_str(), nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(started) > 32) return true;
    error = "cannot start a browser: " + SystemMessage(GetLastError());
    return false;
}

void DeleteHandoffFile(const std::string& path) { DeleteFileA(path.c_str()); }
void DeleteHandoffDirectory(const std::string& path) { RemoveDirectoryA(path.c_str()); }
#else
bool MakePrivateDirectory(std::string& dir, std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; the six X's are replaced by mkdtemp.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lxview-XXXXXX";
    // mkdtemp makes it 0700: only this user can look inside.
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot create a temporary directory " + pattern + ": " + std::strerror(errno);
        return false;
    }
    dir = pattern;
    return true;
}

bool WriteNewFile(const std::string& path, const std::string& text) {
    // O_EXCL fails if anything already exists at the path, including a symbolic link, and 0600
    // keeps the file readable by this user alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    // write may write less than asked, so the loop continues from `done`; EINTR is retried, and
    // any other failure or a zero write ends with false.
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

bool StartOpener(const std::string& opener, const std::string& target, std::string& error) {
    const pid_t pid = ::fork();
    // The child runs the opener, looked up on PATH, with the target as its only argument; a failed
    // exec only ends the child with status 127 and is not reported as false here.
    if (pid == 0) {
        ::execlp(opener.c_str(), opener.c_str(), target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        error = std::string("cannot start a browser: ") + std::strerror(errno);
        return false;
    }
    // The parent returns without waiting for the opener.
    return true;
}

void DeleteHandoffFile(const std::string& path) { ::unlink(path.c_str()); }
void DeleteHandoffDirectory(const std::string& path) { ::rmdir(path.c_str()); }
#endif

}  // namespace

bool BrowserHandoff::Open(const std::string& url, bool secret, std::string& error, const std::string& opener) {
    std::string target = url;
    if (secret) {
        // Deletes any earlier handoff's file and directory before dir_ and file_ are replaced.
        Remove();
        if (!MakePrivateDirectory(dir_, error)) return false;
#ifdef _WIN32
        file_ = dir_ + "\\open.html";
#else
        file_ = dir_ + "/open.html";
#endif
        // WriteNewFile refuses an existing file, so the page lands only in the directory just
        // made.
        if (!WriteNewFile(file_, ForwardingPage(url))) {
            error = "cannot write " + file_ + ": " + std::strerror(errno);
            // Removes the directory again (and the file, if partly written), leaving dir_ and
            // file_ empty.
            Remove();
            return false;
        }
        // The opener gets the file path, never the token-bearing URL.
        target = file_;
    }
    return StartOpener(opener, target, error);
}

void BrowserHandoff::Remove() {
    // Deletion failures are ignored; the file goes first because the directory can only be removed
    // when empty.
    if (!file_.empty()) DeleteHandoffFile(file_);
    if (!dir_.empty()) DeleteHandoffDirectory(dir_);
    file_.clear();
    dir_.clear();
}

}  // namespace lxview
