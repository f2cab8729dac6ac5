// Where a device's sensor is, read from its device properties: a serial
// port, a serial number looked for on every port, or the emulator in this
// process; the model when it is not to be found by asking, and the line
// rate.
#pragma once

#include <string>

#include "emulator/config.h"
#include "station/station.h"

namespace lxtango {

// The device properties as the Tango database holds them (texts and a
// number; empty for a property that is not set).
struct DeviceProperties {
    std::string port;          // Port: "/dev/ttyUSB0", "ttyUSB0", "COM3"
    std::string serialNumber;  // SerialNumber: the sensor must have it; alone, it is looked for on every port
    std::string emulator;      // Emulator: "lx5", "lx9 --stamp", any of lxsim's sensor options
    std::string model;         // Model: lx5, lx9, or empty to find it by asking
    long long baud = 921600;   // Baud
};

struct SensorPlace {
    bool emulated = false;
    lxstation::OpenRequest request;  // when not emulated
    lxsim::EmulatorConfig emulator;  // when emulated
    // What the texts call it: "/dev/ttyUSB0", "serial number 00012345 on
    // any port", "the emulated LX9 in this process".
    std::string description;
};

// The place the properties name; false with `error`, a sentence that says
// which property to set and how, when they name none or do not fit.
bool ReadSensorPlace(const DeviceProperties& properties, SensorPlace& place, std::string& error);

}  // namespace lxtango
