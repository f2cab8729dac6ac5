// Collects what a library writes to its console, in call order, instead of
// letting it reach standard output.
#pragma once

#include <string>

#include "common/console.h"

namespace lxtest {

class ConsoleCapture {
public:
    explicit ConsoleCapture(lx::Console& console);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const std::string& Text() const { return text_; }
    // Returns the text so far and starts afresh.
    std::string Take();
    int Flushes() const { return flushes_; }

private:
    static void Sink(void* user, const char* text, std::size_t length, bool flush);
    lx::Console& console_;
    std::string text_;
    int flushes_ = 0;
};

}  // namespace lxtest
