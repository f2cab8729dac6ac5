/*
 * Reads a whole file into a string in binary mode by copying its stream buffer, and reports a
 * failed open with the system's reason from errno.
 */
#include "common/file_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lx {

bool ReadFileText(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream whole;
    whole << in.rdbuf();
    text = whole.str();
    return true;
}

}  // namespace lx
