// What a capture produced, in the form the writers need, and the one
// wavelength axis: from the device's 64-bit coefficients.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lxstation {

struct Capture {
    std::string sensorName;
    std::string serialNumber;
    std::string model;                        // "lx5" or "lx9"
    int exposure = 0;                         // the exposure the spectra were taken at
    std::string exposureUnit = "ms";          // the unit of `exposure`: ExposureUnit(model)
    int autoPercent = 0;                      // > 0: found by the exposure search at this %
    int scansPerSpectrum = 1;                 // scans averaged into each spectrum
    int boxcar = 0;                           // half-width of the boxcar smoothing; 0: none
    std::string dark;                         // the dark subtracted (its file, or "taken ..."); empty: none
    std::string reference;                    // the reference divided by; empty: none
    int spectraTaken = 0;                     // spectra that went into `series`
    std::string column = "counts";            // what the values are (the CSV column name)
    std::string axisTitle = "Counts";         // and as the plot's value axis names it
    int decimals = 0;                         // decimal places of the values in the CSV
    std::vector<std::string> notes;           // further "# " header lines: mode, saturation, gaps
    std::array<double, 4> coefficients{};     // a0 (cubic term) .. a3 (constant), as the device sent them
    std::string date;                         // ISO 8601, UTC
    std::vector<double> wavelengths;          // nm, one per pixel; or the output axis's points (below)
    std::vector<std::vector<double>> series;  // values, one vector per column

    // The output axis (station/output_axis.h): what `wavelengths` holds and
    // how the files name it; the defaults are per-pixel wavelengths.
    std::string pointColumn = "pixel";         // the CSV's first column: "pixel", or "point" on a grid
    std::string axisColumn = "wavelength_nm";  // the CSV's axis column: "raman_shift_cm-1"
    std::string axisKey = "wavelengths_nm";    // the JSON Lines header's member for the points
    std::string xTitle = "Wavelength (nm)";    // the plot's x axis
    std::vector<std::string> bandColumns;      // a series column per band: "integral_500-600_nm"
};

// "LX5 00012345", or the name alone when there is no serial number.
std::string DeviceLabel(const Capture& capture);

// Wavelength of each of `pixels` pixels, counted from 1:
// a0*i^3 + a1*i^2 + a2*i + a3, in double precision (the processing
// library's axis). Every front end takes its axis from here, with the
// coefficients the device sent (the LX5's 64-bit values, not the record's
// 32-bit copies).
std::vector<double> Wavelengths(const std::array<double, 4>& a, int pixels);

// The current time as 2024-05-01T12:34:56Z.
std::string UtcTimestamp();

}  // namespace lxstation
