#include "station/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "files/hdf5_series.h"
#include "lx_sensor_types.h"

#ifdef _WIN32
// The Windows C runtime's open() has neither flag, and needs neither: its
// descriptors are not inherited, and files do not block.
#define O_NONBLOCK 0
#define O_CLOEXEC 0
#endif

namespace lxstation {
namespace {

namespace fs = std::filesystem;

// The file a path names, as far as it can be told before it exists: the
// folders that exist resolved (links, "..", "."), the rest as written.
std::string Where(const std::string& path) {
    std::error_code code;
    fs::path resolved = fs::weakly_canonical(fs::absolute(fs::u8path(path), code), code);
    if (code) resolved = fs::u8path(path).lexically_normal();
    std::string text = resolved.u8string();
#ifdef _WIN32
    // Windows' file names are the same whatever their case.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
#endif
    return text;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code code;
    if (fs::equivalent(fs::u8path(a), fs::u8path(b), code) && !code) return true;
    return Where(a) == Where(b);
}

// Whether `path` can be written, proved without changing a file that
// exists: opened for writing (not truncated), or made and removed again.
bool CanWrite(const std::string& path, std::string& error) {
    const auto refuse = [&](const char* verb, int err) {
        error = std::string(verb) + " " + path + ": " + std::strerror(err);
        return false;
    };
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return refuse("cannot write", errno);
    if (exists && S_ISDIR(st.st_mode)) return refuse("cannot write", EISDIR);
#ifdef __linux__
    const std::size_t slash = path.rfind('/');
    const std::string where = exists ? path : slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct statfs place {};
    if (::statfs(where.c_str(), &place) == 0 && (place.f_type == PROC_SUPER_MAGIC || place.f_type == SYSFS_MAGIC)) {
        error = "cannot write " + path + ": not a place for files";
        return false;
    }
#endif
    if (exists) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return refuse("cannot write", errno);
        ::close(fd);
        return true;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return refuse("cannot create", errno);
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

}  // namespace

bool CheckOutputFiles(const std::vector<OutputFile>& files, Failure& why) {
    std::vector<const OutputFile*> asked;
    for (const OutputFile& file : files)
        if (!file.path.empty()) asked.push_back(&file);
    // First what no path can mend, so that nothing is tried on the disk.
    for (const OutputFile* file : asked)
        if (file->hdf5 && !lxfiles::Hdf5Available()) {
            why = {LX_BAD_ARGUMENT, file->what + ": this build writes no HDF5 (built without libhdf5)", false};
            return false;
        }
    for (std::size_t i = 0; i < asked.size(); ++i)
        for (std::size_t j = i + 1; j < asked.size(); ++j) {
            if (asked[i]->path == "-" || asked[j]->path == "-") continue;
            if (SameFile(asked[i]->path, asked[j]->path)) {
                why = {LX_BAD_ARGUMENT,
                       asked[i]->what + " and " + asked[j]->what + " name the same file " + asked[i]->path, false};
                return false;
            }
        }
    std::string error;
    for (const OutputFile* file : asked)
        if (file->path != "-" && !CanWrite(file->path, error)) {
            why = {LX_FILE, error, false};
            return false;
        }
    return true;
}

}  // namespace lxstation
