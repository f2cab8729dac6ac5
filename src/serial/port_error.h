// What went wrong with a port, as a kind the caller can act on, the system's
// own error number, and a text for messages. Nobody needs to read the text to
// tell the kinds apart.
#pragma once

#include <string>

namespace serial {

enum class PortError {
    None,
    Missing,         // no such port (or its device has disappeared before the open)
    Busy,            // another program holds it
    Denied,          // the user may not open it
    NotASerialPort,  // it exists but is no serial line (a file, /dev/null, ...)
    Io,              // any other failure: a setting refused, a read or write failing, a hang-up
};

struct PortFailure {
    PortError kind = PortError::None;
    // errno on POSIX, GetLastError() on Windows; 0 when the failure has none.
    int systemError = 0;
    std::string message;
};

// The system's text for `systemError` (strerror, FormatMessage), without a
// trailing line end.
std::string SystemErrorText(int systemError);

}  // namespace serial
