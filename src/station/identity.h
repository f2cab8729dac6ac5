// Who a sensor says it is, and the one rule for "the same sensor" that
// reconnecting, calibration files and opening by serial number share.
#pragma once

#include <string>

#include "lx_sensor_types.h"

namespace lxstation {

struct SensorIdentity {
    std::string name;
    std::string serialNumber;
    int pixels = 0;
};

// The texts of the device's record up to their first zero byte, and its
// pixel count.
SensorIdentity IdentityOf(const SensorInfo& info);

// The same sensor: the same name, serial number and pixel count. A sensor
// that answers with another of any of the three is another sensor (a
// different unit, or one that was reprogrammed meanwhile).
bool SameSensor(const SensorIdentity& a, const SensorIdentity& b);
inline bool operator==(const SensorIdentity& a, const SensorIdentity& b) { return SameSensor(a, b); }
inline bool operator!=(const SensorIdentity& a, const SensorIdentity& b) { return !SameSensor(a, b); }

// "LX5 00012345", or the name alone when there is no serial number.
std::string DeviceLabel(const std::string& name, const std::string& serialNumber);

// A text field of the device's record, up to its first zero byte.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}

}  // namespace lxstation
