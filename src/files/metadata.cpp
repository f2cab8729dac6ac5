/*
 * Gives the file writers the names and units of axes and value kinds, device labels and titles,
 * UTC times as ISO 8601 text and epoch seconds, and the pixel axis from the calibration through
 * lxspectra. It also checks a spectrum before it is written, and writes whole files through a
 * ".partial" file renamed over the target. PixelAxis and CheckSpectrum share the rule that a Raman
 * shift axis needs a finite laser wavelength above 0. Title falls back on DeviceLabel and IsoUtc
 * when no title is set.
 */
#include "files/metadata.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "lx_version.h"
#include "lxspectra.h"

namespace lxfiles {

// The switch has no default, so Wavelength and any value outside the listed cases reach the last
// return and get "wavelength"; ValueKindName, DefaultUnit and LxsAxis fall back the same way.
const char* AxisName(AxisKind axis) {
    switch (axis) {
        case AxisKind::Wavenumber:
            return "wavenumber";
        case AxisKind::RamanShift:
            return "Raman shift";
        case AxisKind::Wavelength:
            break;
    }
    return "wavelength";
}

const char* AxisUnit(AxisKind axis) { return axis == AxisKind::Wavelength ? "nm" : "cm-1"; }

const char* ValueKindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::Transmittance:
            return "transmittance";
        case ValueKind::Absorbance:
            return "absorbance";
        case ValueKind::Reflectance:
            return "reflectance";
        case ValueKind::RelativeIrradiance:
            return "relative irradiance";
        case ValueKind::Counts:
            break;
    }
    return "counts";
}

const char* DefaultUnit(ValueKind kind) {
    switch (kind) {
        case ValueKind::Transmittance:
        case ValueKind::Reflectance:
            return "%";
        case ValueKind::Absorbance:
            // Absorbance has no unit even after ValueUnit's fallback, so callers get an empty
            // string for it.
            return "";
        case ValueKind::RelativeIrradiance:
            return "relative";
        case ValueKind::Counts:
            break;
    }
    return "counts";
}

std::string ValueUnit(const Metadata& metadata) {
    return metadata.valueUnit.empty() ? DefaultUnit(metadata.kind) : metadata.valueUnit;
}

// Joins whichever of name and serial number are set, e.g. name "A" and serial "7" give "A 7", name
// alone gives "A"; with neither set it falls back on the model.
std::string DeviceLabel(const Metadata& metadata) {
    if (metadata.name.empty() && metadata.serialNumber.empty()) return metadata.model;
    if (metadata.serialNumber.empty()) return metadata.name;
    if (metadata.name.empty()) return metadata.serialNumber;
    return metadata.name + " " + metadata.serialNumber;
}

std::string Title(const Metadata& metadata) {
    if (!metadata.title.empty()) return metadata.title;
    std::string title = DeviceLabel(metadata);
    if (!title.empty()) title += ' ';
    // Without a title set this gives the device label, the value kind's name and IsoUtc's text
    // with its default decimals.
    return title + ValueKindName(metadata.kind) + " " + IsoUtc(metadata.time);
}

std::string SoftwareName() { return std::string("lxsensors ") + LXSENSORS_VERSION; }

std::string IsoUtc(UtcTime time, int decimals) {
    using std::chrono::nanoseconds;
    const long long ns = std::chrono::duration_cast<nanoseconds>(time.time_since_epoch()).count();
    // Whole seconds rounded down, so that a time before 1970 keeps a
    // fraction in 0..1 s like any other.
    long long seconds = ns / 1000000000;
    // Division truncates toward zero, so a negative fraction is folded up a second: 1.5 s before
    // 1970 is ns -1500000000, giving seconds -1 and fraction -500000000, then seconds -2 and
    // fraction 500000000.
    long long fraction = ns % 1000000000;
    if (fraction < 0) {
        fraction += 1000000000;
        --seconds;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[64];
    // A time gmtime_r cannot break down comes back as this fixed all-zero text rather than an
    // error.
    if (gmtime_r(&whole, &utc) == nullptr) return "0000-00-00T00:00:00Z";
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    if (decimals > 9) decimals = 9;
    if (decimals > 0) {
        char digits[16];
        // The fraction is printed as nine digits and cut to `decimals`, so it is truncated, not
        // rounded: 125999999 ns at 3 decimals gives ".125". Decimals above 9 are capped, and 0 or
        // fewer write no fraction.
        std::snprintf(digits, sizeof digits, ".%09lld", fraction);
        digits[1 + decimals] = '\0';
        std::snprintf(text + length, sizeof text - length, "%s", digits);
        length += 1 + static_cast<std::size_t>(decimals);
    }
    return std::string(text, length) + "Z";
}

double EpochSeconds(UtcTime time) {
    // duration_cast truncates toward zero, so time finer than a microsecond is dropped before the
    // division.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return static_cast<double>(us) / 1e6;
}

namespace {

int32_t LxsAxis(AxisKind axis) {
    switch (axis) {
        case AxisKind::Wavenumber:
            return LXS_AXIS_WAVENUMBER;
        case AxisKind::RamanShift:
            return LXS_AXIS_RAMAN_SHIFT;
        case AxisKind::Wavelength:
            break;
    }
    return LXS_AXIS_WAVELENGTH;
}

bool LaserWavelengthMissing(const Metadata& metadata) {
    return metadata.axis == AxisKind::RamanShift &&
           !(std::isfinite(metadata.laserWavelength) && metadata.laserWavelength > 0);
}

}  // namespace

bool PixelAxis(const Metadata& metadata, std::vector<double>& axis, std::string& error) {
    if (metadata.pixels <= 0) {
        error = "the pixel count is not above 0";
        return false;
    }
    if (LaserWavelengthMissing(metadata)) {
        error = "a Raman shift axis needs the laser wavelength (nm, above 0)";
        return false;
    }
    std::vector<double> points(static_cast<std::size_t>(metadata.pixels));
    LXSWavelengths(metadata.calibration.data(), points.data(), metadata.pixels);
    // Converts the wavelengths in place into the axis asked for, using the laser wavelength for a
    // Raman shift. A nonzero return counts the pixels it gave no value, and `axis` is then left as
    // it was.
    const int32_t missing =
        LXSConvertAxis(LxsAxis(metadata.axis), points.data(), metadata.laserWavelength, points.data(), metadata.pixels);
    if (missing != 0) {
        error = "the calibration gives " + std::to_string(missing) + " pixels no " + AxisName(metadata.axis);
        return false;
    }
    axis = std::move(points);
    return true;
}

bool CheckSpectrum(const Spectrum& spectrum, const Metadata& metadata, std::string& error) {
    const std::size_t n = spectrum.values.size();
    if (n == 0) {
        error = "the spectrum has no values";
        return false;
    }
    if (spectrum.axis.size() != n) {
        error = "the spectrum has " + std::to_string(n) + " values but " + std::to_string(spectrum.axis.size()) +
                " axis points";
        return false;
    }
    if (LaserWavelengthMissing(metadata)) {
        error = "a Raman shift axis needs the laser wavelength (nm, above 0)";
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(spectrum.axis[i])) {
            error = "axis point " + std::to_string(i) + " is not a finite number";
            return false;
        }
    }
    if (n > 1) {
        // The direction is taken from the first two points, so equal neighbours anywhere fail.
        // Every point was already checked to be finite, so each comparison is meaningful.
        const bool rising = spectrum.axis[1] > spectrum.axis[0];
        for (std::size_t i = 1; i < n; ++i) {
            if (rising ? !(spectrum.axis[i] > spectrum.axis[i - 1]) : !(spectrum.axis[i] < spectrum.axis[i - 1])) {
                error = "the axis is not strictly rising or falling at point " + std::to_string(i);
                return false;
            }
        }
    }
    return true;
}

std::string AsciiLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes become spaces and every byte of 0x80 or above becomes '?', so a multi-byte
        // UTF-8 character turns into several '?'. The length in bytes never changes.
        if (byte < 0x20 || byte == 0x7f)
            c = ' ';
        else if (byte >= 0x80)
            c = '?';
    }
    return out;
}

bool ReplaceFile(const std::string& path, const char* data, std::size_t size, std::string& error) {
    const std::string partial = path + ".partial";
    {
        // The stream is closed at the end of this block, before the rename, so the data has been
        // handed to the system by then; on any failure the partial file is removed.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot create " + partial + ": " + std::strerror(errno);
            return false;
        }
        out.write(data, static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            error = "cannot write " + partial + ": " + std::strerror(errno);
            out.close();
            std::remove(partial.c_str());
            return false;
        }
    }
    std::error_code code;
    // Renaming over the target replaces it in one step, so a reader sees either the old file or
    // the whole new one.
    std::filesystem::rename(partial, path, code);
    if (code) {
        error = "cannot replace " + path + ": " + code.message();
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace lxfiles
