// The wavelength calibration as a file: the device's four coefficients in
// 64-bit, with the model, name and serial number of the sensor they belong
// to and the time they were read.
//
//   {"model":"lx5","name":"LX5","serial_number":"00012345","date":"2024-05-01T12:00:00Z",
//    "coefficients":[1.5e-09,-0.00011,1.345,338.6]}
//
// Numbers are written in their shortest form that reads back exactly.
#pragma once

#include <array>
#include <ostream>
#include <string>

namespace lxcapture {

struct CalibrationFile {
    std::string model;
    std::string name;
    std::string serialNumber;
    std::string date;
    std::array<double, 4> coefficients{};  // a0 (cubic term) .. a3
};

void WriteCalibration(std::ostream& out, const CalibrationFile& calibration);

// Reads a file written by WriteCalibration; false with `error` set for
// anything else (a missing field, a coefficient that is not a finite number).
bool ReadCalibration(const std::string& text, CalibrationFile& out, std::string& error);

}  // namespace lxcapture
