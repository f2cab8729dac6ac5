/*
 * Formats the series files line by line: the CSV and JSON Lines headers from a Capture, one row
 * per SeriesEntry, and comment or object lines for gaps and partial ends. Each write is followed
 * by a flush. Missing values become empty CSV cells or JSON null.
 */
#include "station/series_output.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "station/csv_output.h"
#include "station/file_header.h"
#include "station/json_text.h"

namespace lxstation {
namespace {

// A missing value (NaN: outside the sensor's range on a grid, a band that
// reaches outside it) is an empty CSV cell and a JSON null.
std::string Fixed(double value, int decimals, const char* missing = "") {
    // NaN and infinities both count as missing. For example, Fixed(812.456, 2) gives "812.46".
    if (!std::isfinite(value)) return missing;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void Values(std::ostream& out, const std::vector<double>& values, int decimals, const char* separator,
            const char* missing = "") {
    // The separator goes before every value but the first, so no trailing separator is written.
    for (std::size_t i = 0; i < values.size(); ++i)
        out << (i == 0 ? "" : separator) << Fixed(values[i], decimals, missing);
}

// Ten significant digits: a band's integral spans orders of magnitude.
std::string BandValue(double value, const char* missing) {
    // %.10g switches to exponent form for very large or very small integrals; for example, 1.5e-12
    // stays 1.5e-12.
    if (!std::isfinite(value)) return missing;
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

}  // namespace

std::string GapNote(const Gap& gap) {
    // A given-up gap, which has no backUtc, names its spectrum and reason. A reconnection gap
    // names both times and then what resumed, chosen by during.
    if (gap.GivenUp())
        return "gap: spectrum " + std::to_string(gap.index) + " given up at " + gap.lostUtc + ": " + gap.reason;
    std::string note = "gap: line lost at " + gap.lostUtc + ", back at " + gap.backUtc + "; ";
    switch (gap.during) {
        case GapDuring::Search:
            return note + "the exposure search run again after the gap";
        case GapDuring::SearchCheck:
            return note + "the exposure search went on after the gap";
        case GapDuring::Spectrum:
            break;
    }
    // An index of 0 marks a lone spectrum, which has no number to name.
    if (gap.index > 0) return note + "spectrum " + std::to_string(gap.index) + " taken after the gap";
    return note + "the spectrum taken after the gap";
}

std::string PartialNote(int spectra, const std::string& failure) {
    // The singular is used only for exactly one; 0 gives "0 spectra".
    const std::string count = std::to_string(spectra) + (spectra == 1 ? " spectrum" : " spectra");
    if (!failure.empty()) return "partial: stopped after " + count + ": " + failure;
    return "partial: interrupted after " + count;
}

std::string UtcTimestampMs(std::chrono::system_clock::time_point when) {
    // Whole milliseconds since the epoch are split into seconds for gmtime_r and a three-digit
    // fraction. For example, a remainder of 789 gives ".789Z".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    // strftime returns the length it wrote, and the fraction is appended at that offset. The
    // 40-byte buffer holds the 24 characters with room to spare.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

void WriteSeriesCsvHeader(std::ostream& out, const Capture& capture) {
    WriteCsvComments(out, capture, false);
    out << "index,time_utc,monotonic_s,saturated,";
    // Each band column ends with a comma so the wavelength columns follow directly. Wavelengths
    // always use three decimals, whatever the capture's decimals.
    for (const std::string& band : capture.bandColumns) out << band << ",";
    Values(out, capture.wavelengths, 3, ",");
    out << "\n";
    out.flush();
}

void WriteSeriesCsvRow(std::ostream& out, const SeriesEntry& entry, int decimals) {
    out << entry.index << "," << entry.timeUtc << "," << Fixed(entry.monotonicS, 3) << "," << (entry.saturated ? 1 : 0)
        << ",";
    // Each band value carries its own trailing comma, matching the header. A missing band is an
    // empty cell.
    if (entry.bands != nullptr)
        for (const double band : *entry.bands) out << BandValue(band, "") << ",";
    if (entry.values != nullptr) Values(out, *entry.values, decimals, ",");
    out << "\n";
    out.flush();
}

void WriteSeriesCsvGap(std::ostream& out, const Gap& gap) {
    out << "# " << GapNote(gap) << "\n";
    out.flush();
}

void WriteSeriesCsvPartial(std::ostream& out, int spectra, const std::string& failure) {
    out << "# " << PartialNote(spectra, failure) << "\n";
    out.flush();
}

void WriteSeriesJsonHeader(std::ostream& out, const Capture& capture) {
    // The axis key is written as the member name of the points array, so the array sits under
    // whatever key the capture holds.
    out << "{" << HeaderJsonMembers(capture) << ",\"quantity\":" << JsonString(capture.column) << ","
        << JsonString(capture.axisKey) << ":[";
    Values(out, capture.wavelengths, 3, ",", "null");
    out << "]";
    if (!capture.bandColumns.empty()) {
        out << ",\"bands\":[";
        for (std::size_t i = 0; i < capture.bandColumns.size(); ++i)
            out << (i == 0 ? "" : ",") << JsonString(capture.bandColumns[i]);
        out << "]";
    }
    out << "}\n";
    out.flush();
}

void WriteSeriesJsonRow(std::ostream& out, const SeriesEntry& entry, int decimals) {
    out << "{\"index\":" << entry.index << ",\"time_utc\":\"" << entry.timeUtc
        << "\",\"monotonic_s\":" << Fixed(entry.monotonicS, 3)
        << ",\"saturated\":" << (entry.saturated ? "true" : "false");
    // An absent or empty band list writes no "bands" member. "values" is always written, and is
    // empty when there are none.
    if (entry.bands != nullptr && !entry.bands->empty()) {
        out << ",\"bands\":[";
        for (std::size_t i = 0; i < entry.bands->size(); ++i)
            out << (i == 0 ? "" : ",") << BandValue((*entry.bands)[i], "null");
        out << "]";
    }
    out << ",\"values\":[";
    if (entry.values != nullptr) Values(out, *entry.values, decimals, ",", "null");
    out << "]}\n";
    out.flush();
}

void WriteSeriesJsonGap(std::ostream& out, const Gap& gap) {
    if (gap.GivenUp()) {
        // The given-up form carries the reason; the reconnection form carries both times and no
        // reason.
        out << "{\"gap\":{\"index\":" << gap.index << ",\"given_up_utc\":\"" << gap.lostUtc
            << "\",\"reason\":" << JsonString(gap.reason) << "}}\n";
        out.flush();
        return;
    }
    out << "{\"gap\":{\"index\":" << gap.index << ",\"lost_utc\":\"" << gap.lostUtc << "\",\"back_utc\":\""
        << gap.backUtc << "\"}}\n";
    out.flush();
}

void WriteSeriesJsonPartial(std::ostream& out, int spectra, const std::string& failure) {
    // An empty failure is written as the reason "interrupted".
    out << "{\"partial\":{\"reason\":" << JsonString(failure.empty() ? "interrupted" : failure)
        << ",\"spectra\":" << spectra << "}}\n";
    out.flush();
}

}  // namespace lxstation
