// --open: starts the default browser on the page. A URL that carries the
// token is not put on the browser's command line, which every user of the
// machine can read: the browser is handed a file, readable by this user
// alone, in a directory of its own, that sends it on to the URL (made with
// mode 0700 under $TMPDIR; on Windows under the user's own temporary folder,
// whose permissions it inherits). The file and its directory are removed
// when the handoff is destroyed (at exit).
#pragma once

#include <string>

namespace lxview {

// The program that opens a page in the user's default browser: xdg-open;
// on Windows empty, which means the shell's own "open".
#ifdef _WIN32
constexpr const char* DEFAULT_OPENER = "";
#else
constexpr const char* DEFAULT_OPENER = "xdg-open";
#endif

class BrowserHandoff {
public:
    BrowserHandoff() = default;
    ~BrowserHandoff() { Remove(); }
    BrowserHandoff(const BrowserHandoff&) = delete;
    BrowserHandoff& operator=(const BrowserHandoff&) = delete;

    // Starts `opener` on `url`, or with `secret` on a file that leads to
    // it, without waiting for it. False with `error` set when the file
    // cannot be written or the opener not started.
    bool Open(const std::string& url, bool secret, std::string& error, const std::string& opener = DEFAULT_OPENER);
    // Removes the file and its directory. Safe to repeat.
    void Remove();

private:
    std::string dir_;
    std::string file_;
};

}  // namespace lxview
