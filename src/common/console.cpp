/*
 * Diagnostic text goes to the installed sink when there is one, else to stdout. Printf formats
 * into a 256-byte stack buffer and formats a second time into a heap string only when the text
 * does not fit. Line appends a newline and asks for a flush.
 */
#include "common/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace lx {

void Console::Write(std::string_view text, bool flush) {
    if (sink_ != nullptr) {
        sink_(user_, text.data(), text.size(), flush);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (flush) std::fflush(stdout);
}

void Console::Printf(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes `args`, so the second pass needs this untouched copy.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // On a formatting error nothing at all is written.
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(again);
        Write(std::string_view(small, static_cast<std::size_t>(n)), false);
        return;
    }
    // Sized for the terminator vsnprintf writes: for n = 300 the string holds 301 bytes, then is
    // cut back to 300.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    big.resize(static_cast<std::size_t>(n));
    Write(big, false);
}

void Console::Line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    Write(line, true);
}

}  // namespace lx
