// The C interface of the port listing: the serial layer's list, copied into
// the caller's records. Why a listing failed is kept per thread, as the
// drivers keep it per handle: every function may be called from any thread.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "common/status.h"
#include "common/version.h"
#include "lxports.h"
#include "serial/serial_port.h"

namespace {

static_assert(sizeof(LXPortInfo::portName) == sizeof(serial::SerialPortInfo::portName) &&
                  sizeof(LXPortInfo::description) == sizeof(serial::SerialPortInfo::description) &&
                  sizeof(LXPortInfo::hardwareId) == sizeof(serial::SerialPortInfo::hardwareId),
              "the public record holds what the serial layer lists");

// Copies a text of the serial layer, zero-terminated whatever it held.
template <std::size_t N>
void CopyText(char (&to)[N], const char (&from)[N]) {
    const std::size_t length = strnlen(from, N - 1);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

thread_local lx::Status lastError = lx::Status::Ok;

// Notes why the listing failed; the result of a failed LXPortsList.
int32_t Fail(lx::Status why) {
    lastError = why;
    return 0;
}

}  // namespace

extern "C" {

int32_t LXPortsList(LXPortInfo* ports, int32_t capacity) {
    if (capacity < 0 || (ports == nullptr && capacity > 0)) return Fail(lx::Status::BadArgument);
    std::vector<serial::SerialPortInfo> found;
    try {
        found = serial::CSerialPortInfo::availablePortInfos();
    } catch (...) {  // nothing crosses into C; the listing only throws when memory runs out
        return Fail(lx::Status::NoMemory);
    }
    const std::size_t copied = std::min(found.size(), static_cast<std::size_t>(capacity));
    for (std::size_t i = 0; i < copied; ++i) {
        CopyText(ports[i].portName, found[i].portName);
        CopyText(ports[i].description, found[i].description);
        CopyText(ports[i].hardwareId, found[i].hardwareId);
    }
    lastError = lx::Status::Ok;
    return static_cast<int32_t>(std::min<std::size_t>(found.size(), INT32_MAX));
}

int32_t LXPortsGetLastError(void) { return static_cast<int32_t>(lastError); }

int32_t LXPortsGetVersion(void) { return lx::VERSION_NUMBER; }

}  // extern "C"
