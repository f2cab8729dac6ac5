// The wavelength calibration as a file: the device's four coefficients in
// 64-bit, with the model, name and serial number of the sensor they belong
// to and the time they were read.
//
//   {"model":"lx5","name":"LX5","serial_number":"00012345","date":"2024-05-01T12:00:00Z",
//    "coefficients":[1.5e-09,-0.00011,1.345,338.6]}
//
// Written in that order, compact, numbers in their shortest form that reads
// back exactly; read in any valid JSON spelling (spaces, indentation, other
// key order, escapes). Texts from the device are bytes, read as Latin-1: a
// name with bytes above 0x7E is written with \u escapes and reads back to
// the same bytes.
#pragma once

#include <array>
#include <ostream>
#include <string>

namespace lxstation {

struct CalibrationFile {
    std::string model;
    std::string name;
    std::string serialNumber;
    std::string date;
    std::array<double, 4> coefficients{};  // a0 (cubic term) .. a3
};

void WriteCalibration(std::ostream& out, const CalibrationFile& calibration);

// Reads a calibration file's text; false with `error` set for anything else
// (not JSON, a missing field, a coefficient that is not a finite number).
bool ReadCalibration(const std::string& text, CalibrationFile& out, std::string& error);

// Reads the file at `path`; false with `error` ("cannot read PATH: ...",
// "PATH is not a calibration file: ...").
bool LoadCalibration(const std::string& path, CalibrationFile& out, std::string& error);

// Writes `calibration` to a new file at `path`, never over an existing one;
// false with `error` when the file exists or cannot be written.
bool SaveCalibrationNew(const std::string& path, const CalibrationFile& calibration, std::string& error);
// Writes it to `path`, replacing what is there.
bool SaveCalibration(const std::string& path, const CalibrationFile& calibration, std::string& error);

// Where the calibration a write replaces is kept: beside `written` (the file
// being written to the device), named after the serial number and the time
// it was read, calibration-00012345-previous-20240501T120000Z.json; when that
// exists, -2, -3, ... before ".json". Never the name of an existing file.
std::string BackupPath(const std::string& written, const CalibrationFile& previous);

}  // namespace lxstation
