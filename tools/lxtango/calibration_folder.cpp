/*
 * Picks the folder for calibration files and writes one file there under a checked name.
 * CalibrationNameAllowed gates the name, and ShownName makes any text printable for messages.
 * WriteCalibrationInFolder ties them together: it makes the folder, opens it once as a directory
 * descriptor, then creates the file relative to that descriptor, stepping through numbered names
 * until one is new. A short or failed write removes the file it made, so the caller gets either a
 * whole file and its path or an error.
 */
#include "lxtango/calibration_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace lxtango {
namespace {

constexpr char SUFFIX[] = ".json";
// sizeof counts the terminating NUL, so 6 - 1 = 5, the length of ".json".
constexpr std::size_t SUFFIX_LENGTH = sizeof SUFFIX - 1;
// How many numbered names are tried before the folder is called full.
constexpr int NUMBERED_MAX = 9999;

// The only characters a name may hold; anything else, '/' and every byte above 0x7E included,
// makes the name fail.
bool Plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

std::string Message(int error) { return std::strerror(error); }

}  // namespace

std::string DefaultCalibrationFolder() {
    // Only an absolute value is taken at each step; a relative or unset variable falls through to
    // the next one.
    if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && state[0] == '/') {
        // Several directories are separated by ':'; the first is ours.
        const std::string folders = state;
        // With "/var/lib/a:/var/lib/b" find gives the index of ':' and substr keeps "/var/lib/a";
        // without ':' find returns npos and substr keeps the whole string.
        return folders.substr(0, folders.find(':'));
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::string(data) + "/lxtango";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/share/lxtango";
    return {};
}

bool CalibrationNameAllowed(const std::string& name, std::string& rule) {
    // ".json" alone has size 5, not above SUFFIX_LENGTH, so it fails; "a.json" (6) passes. With
    // '/' outside Plain, no leading '.' and no "..", the name cannot leave the folder.
    bool allowed = name.size() > SUFFIX_LENGTH && name.size() <= CALIBRATION_NAME_MAX && name[0] != '.' &&
                   name.compare(name.size() - SUFFIX_LENGTH, SUFFIX_LENGTH, SUFFIX) == 0 &&
                   name.find("..") == std::string::npos;
    // allowed stays false once any earlier check or any character fails.
    for (char c : name) allowed = allowed && Plain(c);
    if (allowed) return true;
    rule = "SaveCalibration takes a file name, not a path: 1 to " + std::to_string(CALIBRATION_NAME_MAX) +
           " letters, digits, '.', '-' or '_', not starting with '.', ending in .json, such as calibration.json";
    return false;
}

std::string ShownName(const std::string& name) {
    constexpr std::size_t SHOWN_MAX = 80;
    std::string shown;
    // At most SHOWN_MAX characters are looked at; a longer name gets "..." after the first 80.
    for (std::size_t i = 0; i < name.size() && i < SHOWN_MAX; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '\n') {
            shown += "\\n";
        } else if (c < 0x20 || c > 0x7E) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            // Quotes and backslashes are escaped so the name can sit between the quotes of a
            // message, as in the folder error below.
            if (c == '"' || c == '\\') shown += '\\';
            shown += static_cast<char>(c);
        }
    }
    if (name.size() > SHOWN_MAX) shown += "...";
    return shown;
}

bool WriteCalibrationInFolder(const std::string& folder, const std::string& name, const std::string& text,
                              std::string& written, std::string& error) {
    std::string rule;
    if (!CalibrationNameAllowed(name, rule)) {
        error = rule;
        return false;
    }
    // An empty folder is what DefaultCalibrationFolder returns when no variable is set; it and any
    // relative path are refused.
    if (folder.empty() || folder[0] != '/') {
        error = "the calibration folder is not set to an absolute path (\"" + ShownName(folder) +
                "\"): set the property CalibrationFolder, then run Init";
        return false;
    }
    // The error of create_directories is not checked: opening the folder next reports the failure
    // that matters.
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    // Every later create and remove goes through this descriptor with openat and unlinkat, so all
    // of them act in the one directory opened here.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = "cannot open the calibration folder " + folder + ": " + Message(errno);
        return false;
    }
    const std::string stem = name.substr(0, name.size() - SUFFIX_LENGTH);
    int fd = -1;
    std::string chosen;
    // n = 1 tries the name itself; after that calibration.json becomes calibration-2.json,
    // calibration-3.json, and so on up to -9999.
    for (int n = 1; n <= NUMBERED_MAX; ++n) {
        chosen = n == 1 ? name : stem + "-" + std::to_string(n) + SUFFIX;
        // O_EXCL never opens what is there, a symlink included.
        fd = ::openat(dir, chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        // Only EEXIST moves on to the next number; any other error ends the search at once.
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        // Saved before close, which may change errno.
        const int why = errno;
        ::close(dir);
        // EEXIST here means all NUMBERED_MAX names were taken.
        error = why == EEXIST
                    ? "the calibration folder " + folder + " holds " + std::to_string(NUMBERED_MAX) +
                          " files named after " + name + " already; choose another name"
                    : "cannot create " + chosen + " in the calibration folder " + folder + ": " + Message(why);
        return false;
    }
    std::size_t done = 0;
    // write may store fewer bytes than asked; the loop goes on from `done` and retries on EINTR.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero or any other error stops the loop with `done` short of the size.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Kept before close so that the write's own errno reaches the message.
    const int why = errno;
    const bool closed = ::close(fd) == 0;
    // A failing close counts as a failed write too; either way the partial file is removed so
    // nothing is left behind.
    if (done < text.size() || !closed) {
        ::unlinkat(dir, chosen.c_str(), 0);
        ::close(dir);
        error = "cannot write " + folder + "/" + chosen + ": " + Message(done < text.size() ? why : errno);
        return false;
    }
    ::close(dir);
    // A trailing '/' on the folder is not doubled: "/data/" and "/data" both give
    // "/data/calibration.json".
    written = folder + (folder.back() == '/' ? "" : "/") + chosen;
    return true;
}

}  // namespace lxtango
