/*
 * Turns a Capture into CSV text. WriteCsvComments writes the header lines, and WriteCsv adds a
 * column-name row and then one row per axis point. Each row is formatted into a string and written
 * whole.
 */
#include "station/csv_output.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "station/file_header.h"

namespace lxstation {

// std::to_chars without a precision gives the shortest text that parses back to the same double,
// which fits easily in 64 characters.
std::string NumberText(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

void WriteCsvComments(std::ostream& out, const Capture& capture, bool spectraTaken) {
    WriteHeaderComments(out, capture);
    if (spectraTaken) out << "# spectra: " << capture.spectraTaken << "\n";
    for (const std::string& note : capture.notes) out << "# " << note << "\n";
}

void WriteCsv(std::ostream& out, const Capture& capture) {
    WriteCsvComments(out, capture, true);

    out << capture.pointColumn << "," << capture.axisColumn;
    if (capture.series.size() == 1) {
        out << "," << capture.column;
    } else {
        for (std::size_t s = 1; s <= capture.series.size(); ++s) out << "," << capture.column << "_" << s;
    }
    out << "\n";

    char countFormat[16];
    // With decimals 2 this builds ",%.2f", so 812.456 is written as ",812.46"; with decimals 0
    // values are written as whole numbers.
    std::snprintf(countFormat, sizeof countFormat, ",%%.%df", capture.decimals);
    std::string row;
    for (std::size_t i = 0; i < capture.wavelengths.size(); ++i) {
        char cell[64];
        // The first column is always the 1-based index and the axis value always has three
        // decimals, whatever pointColumn and axisColumn call them.
        std::snprintf(cell, sizeof cell, "%zu,%.3f", i + 1, capture.wavelengths[i]);
        row = cell;
        for (const std::vector<double>& series : capture.series) {
            // A series shorter than the axis writes 0 for the pixels it lacks.
            const double value = i < series.size() ? series[i] : 0.0;
            // A missing value (outside the sensor's range on a grid) is an empty cell.
            if (!std::isfinite(value)) {
                row += ',';
                continue;
            }
            std::snprintf(cell, sizeof cell, countFormat, value);
            row += cell;
        }
        row += '\n';
        out << row;
    }
}

}  // namespace lxstation
