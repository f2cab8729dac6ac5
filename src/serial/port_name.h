// Port names, the same on every platform: how a name given by a user becomes
// the path that is opened, and the order in which ports are listed.
#pragma once

#include <string>

namespace serial {

// The path to open for `name`. On Linux a name with a '/' is a path and a
// bare name lies under /dev (ttyUSB0 -> /dev/ttyUSB0). On Windows a name that
// starts with "\\" is a path and a bare name lies in the device namespace
// (COM12 -> \\.\COM12, which is how ports from COM10 up must be opened).
// An empty name stays empty.
std::string ResolvePortPath(const std::string& name);

// Orders names as people do: runs of digits compare by value (ttyS2 < ttyS10,
// COM3 < COM24).
bool PortNameLess(const std::string& a, const std::string& b);

}  // namespace serial
