/*
 * Builds a sensor's identity from its device record, and compares and labels identities: two are
 * the same only when name, serial number and pixel count all match.
 */
#include "station/identity.h"

namespace lxstation {

SensorIdentity IdentityOf(const SensorInfo& info) {
    return {FieldText(info.SensorName), FieldText(info.serialnumber), info.bandnumber};
}

bool SameSensor(const SensorIdentity& a, const SensorIdentity& b) {
    return a.name == b.name && a.serialNumber == b.serialNumber && a.pixels == b.pixels;
}

std::string DeviceLabel(const std::string& name, const std::string& serialNumber) {
    return serialNumber.empty() ? name : name + " " + serialNumber;
}

}  // namespace lxstation
