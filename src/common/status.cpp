/*
 * Gives a status number its fixed line of text from a table whose entries follow the enumeration's
 * order.
 */
#include "common/status.h"

#include <iterator>

namespace lx {
namespace {

// Indexed by the Status value.
constexpr const char* TEXTS[] = {
    "ok",
    "no reply within the time limit",
    "reply failed its checksum",
    "reply to another command or from another address",
    "device busy",
    "reply longer than the receive buffer",
    "device answered with an exception",
    "serial line gone or not registered",
    "cancelled",
    "no sensor object: initialise first",
    "bad argument",
    "out of memory",
    "no such serial port",
    "serial port in use by another program",
    "serial port cannot be opened",
    "no sensor found",
    "another sensor answered",
    "file cannot be read or written",
};
// Adding a status without adding its text makes the table one entry short, and the build fails
// here.
static_assert(std::size(TEXTS) == static_cast<std::size_t>(Status::File) + 1, "a text for every status");

}  // namespace

const char* StatusText(std::int32_t status) {
    // Negative numbers and numbers past the table, such as -1 or 18, get the fallback text instead
    // of an out-of-bounds read.
    if (status < 0 || static_cast<std::size_t>(status) >= std::size(TEXTS)) return "unknown status";
    return TEXTS[status];
}

}  // namespace lx
