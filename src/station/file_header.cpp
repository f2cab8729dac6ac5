/*
 * Renders one capture's record from the same Capture fields in three shapes: comment lines written
 * to a stream, JSON members the caller wraps in braces, and caption parts that HeaderSummary joins
 * into one line. Small helpers keep the shapes consistent. ExposureText adds the exposure search
 * note, OrNone maps empty text to "none" and JsonOrNull maps it to null. The caption alone also
 * picks up correction notes and leaves out what is unused.
 */
#include "station/file_header.h"

#include "station/csv_output.h"
#include "station/json_text.h"

namespace lxstation {
namespace {

std::string ExposureText(const Capture& c) {
    std::string text = std::to_string(c.exposure) + " " + c.exposureUnit;
    // Only a positive autoPercent adds the search note. Zero or a negative value leaves the plain
    // form, such as "100 ms".
    if (c.autoPercent > 0)
        text += " (found by the exposure search at " + std::to_string(c.autoPercent) + " % of full scale)";
    return text;
}

std::string OrNone(const std::string& text) { return text.empty() ? "none" : text; }

std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

}  // namespace

void WriteHeaderComments(std::ostream& out, const Capture& c) {
    out << "# device: " << DeviceLabel(c) << "\n";
    out << "# model: " << c.model << "\n";
    out << "# serial number: " << OrNone(c.serialNumber) << "\n";
    out << "# exposure: " << ExposureText(c) << "\n";
    out << "# scans per spectrum: " << c.scansPerSpectrum << "\n";
    out << "# boxcar: " << c.boxcar << "\n";
    out << "# dark: " << OrNone(c.dark) << "\n";
    out << "# reference: " << OrNone(c.reference) << "\n";
    // Exactly four coefficients are read here by index, whereas the JSON loop below walks the
    // container's whole size.
    out << "# coefficients: a0=" << NumberText(c.coefficients[0]) << " a1=" << NumberText(c.coefficients[1])
        << " a2=" << NumberText(c.coefficients[2]) << " a3=" << NumberText(c.coefficients[3])
        << " (wavelength of pixel i = a0*i^3 + a1*i^2 + a2*i + a3, pixels counted from 1)\n";
    out << "# date: " << c.date << "\n";
}

std::string HeaderJsonMembers(const Capture& c) {
    std::string json = "\"device\":" + JsonString(DeviceLabel(c)) + ",\"model\":" + JsonString(c.model) +
                       ",\"serial_number\":" + JsonOrNull(c.serialNumber) +
                       ",\"exposure\":" + std::to_string(c.exposure) +
                       ",\"exposure_unit\":" + JsonString(c.exposureUnit);
    // When no search ran, the member is left out rather than written as zero, so readers must
    // treat it as optional.
    if (c.autoPercent > 0) json += ",\"exposure_search_percent\":" + std::to_string(c.autoPercent);
    json += ",\"scans_per_spectrum\":" + std::to_string(c.scansPerSpectrum) +
            ",\"boxcar\":" + std::to_string(c.boxcar) + ",\"dark\":" + JsonOrNull(c.dark) +
            ",\"reference\":" + JsonOrNull(c.reference) + ",\"coefficients\":[";
    for (std::size_t i = 0; i < c.coefficients.size(); ++i) json += (i == 0 ? "" : ",") + NumberText(c.coefficients[i]);
    json += "],\"date\":" + JsonString(c.date);
    return json;
}

std::vector<std::string> HeaderSummaryParts(const Capture& c) {
    std::vector<std::string> parts = {
        "exposure " + ExposureText(c),
        std::to_string(c.scansPerSpectrum) + (c.scansPerSpectrum == 1 ? " scan" : " scans") + " per spectrum"};
    if (c.boxcar > 0) parts.push_back("boxcar " + std::to_string(c.boxcar));
    if (!c.dark.empty()) parts.push_back("dark: " + c.dark);
    if (!c.reference.empty()) parts.push_back("reference: " + c.reference);
    // The corrections the capture's notes name (station.cpp writes them),
    // in the order written there.
    for (const std::string& note : c.notes)
        for (const char* key : {"nonlinearity: ", "response: ", "laser: ", "grid: "})
            if (note.rfind(key, 0) == 0) parts.push_back(note);
    // An empty date is left out of the caption, whereas the comment lines and JSON always write
    // it.
    if (!c.date.empty()) parts.push_back(c.date);
    return parts;
}

std::string HeaderSummary(const Capture& c) {
    std::string text;
    // The separator is added before each part except the first, so "exposure 100 ms" and "4 scans
    // per spectrum" become "exposure 100 ms, 4 scans per spectrum".
    for (const std::string& part : HeaderSummaryParts(c)) text += (text.empty() ? "" : ", ") + part;
    return text;
}

}  // namespace lxstation
