/*
 * Hooks a console's sink for this object's lifetime: each write appends its text, and each write
 * flagged as a flush bumps a counter.
 */
#include "console_capture.h"

namespace lxtest {

ConsoleCapture::ConsoleCapture(lx::Console& console) : console_(console) { console_.SetSink(&Sink, this); }

ConsoleCapture::~ConsoleCapture() { console_.SetSink(nullptr, nullptr); }

void ConsoleCapture::Sink(void* user, const char* text, std::size_t length, bool flush) {
    auto* self = static_cast<ConsoleCapture*>(user);
    self->text_.append(text, length);
    if (flush) ++self->flushes_;
}

std::string ConsoleCapture::Take() {
    std::string out;
    // Swapping hands over the collected text and leaves text_ empty.
    out.swap(text_);
    return out;
}

}  // namespace lxtest
