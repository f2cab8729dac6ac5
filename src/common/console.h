// Where the libraries' diagnostics go. By default: standard output, in call
// order. Lines of the formatted kind are left to stdio's buffering; lines of
// the stream kind are flushed at their end. Tests (and hosts) can install a
// sink of their own.
#pragma once

#include <cstddef>
#include <string_view>

namespace lx {

// Receives one piece of diagnostic text; `flush` asks for it to be shown now.
using ConsoleSink = void (*)(void* user, const char* text, std::size_t length, bool flush);

class Console {
public:
    // Formatted text, like printf; not flushed.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Text and a line end, flushed.
    void Line(std::string_view text);
    // Raw text.
    void Write(std::string_view text, bool flush);

    // Installs a sink; a null sink restores standard output.
    void SetSink(ConsoleSink sink, void* user) {
        sink_ = sink;
        user_ = user;
    }

private:
    ConsoleSink sink_ = nullptr;
    void* user_ = nullptr;
};

}  // namespace lx
