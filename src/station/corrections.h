// The corrections of counts that belong to one sensor: its nonlinearity
// (a polynomial in the counts) and its relative response (from a lamp of
// known spectrum), the files that hold them (docs/api.md), and the
// processing that applies them after the dark. The arithmetic is the
// processing library's (LXSNonlinearity, LXSBlackbody, LXSInterpolate,
// LXSResponse, LXSApplyResponse).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "station/model.h"
#include "station/processing.h"

namespace lxstation {

// Whom a correction file belongs to: "LX5" and the serial number.
struct CorrectionOwner {
    std::string model;
    std::string serialNumber;
};

struct NonlinearityFile {
    std::string path;
    CorrectionOwner owner;
    std::vector<double> coefficients;  // c0 first, for dark-subtracted counts
};

struct ResponseFile {
    std::string path;
    CorrectionOwner owner;
    std::string lamp;                 // the "lamp" member as JSON text: {"temperature":3000} or {"certified":[...]}
    std::vector<double> wavelengths;  // nm, one per pixel
    std::vector<double> response;     // one per pixel; NaN where missing (null in the file)
};

// Read a file of the formats in docs/api.md; false with `error` (the path
// and what is wrong) otherwise.
bool LoadNonlinearity(const std::string& path, NonlinearityFile& out, std::string& error);
bool LoadResponse(const std::string& path, ResponseFile& out, std::string& error);
bool SaveResponse(const std::string& path, const ResponseFile& response, std::string& error);

// Empty when `owner` names `model` and `serialNumber`; otherwise the
// refusal: "nl.json is for LX5 00099999, the sensor is LX5 00012345".
std::string OwnerMismatch(const std::string& path, const CorrectionOwner& owner, Model model,
                          const std::string& serialNumber);

// A lamp's certified values: lines of "nm,value" (or separated by blanks or
// a semicolon); lines starting with '#' and a first line that is not
// numbers (a header) are skipped. False with `error` for a file with fewer
// than two pairs, or wavelengths that do not rise.
bool ReadCertifiedLamp(const std::string& path, std::vector<std::pair<double, double>>& out, std::string& error);

// The lamp's known relative spectrum at `wavelengths`: a black body at
// `temperatureK` (> 0) or the certified values interpolated (no
// extrapolation: NaN outside their range). `lampJson` is the response file's
// "lamp" member for it.
bool LampValues(double temperatureK, const std::vector<std::pair<double, double>>& certified,
                const std::vector<double>& wavelengths, std::vector<double>& known, std::string& lampJson,
                std::string& error);

// What a response made from `lamp` (counts less the dark, one per pixel)
// against the lamp's `known` values is worth. `refusal` is set when most of
// the pixels the lamp's values cover get no response (less than a thousandth
// of the lamp's highest counts there: no lamp that covers the sensor);
// `warning` when the spectrum has narrow lines, which a smooth lamp has
// not: a response from them would divide every later spectrum by lines.
struct ResponseVerdict {
    std::string refusal;
    std::string warning;
};
ResponseVerdict JudgeResponse(const std::vector<double>& lamp, const std::vector<double>& known,
                              const std::vector<double>& response, const std::vector<double>& wavelengths);

// The response of a sensor at `wavelengths` onto another axis (the sensor's
// wavelengths changed since): interpolated, NaN outside the file's range.
std::vector<double> ResponseOnAxis(const ResponseFile& response, const std::vector<double>& wavelengths);

// As Process (processing.h), with the corrections: the nonlinearity
// (coefficients; empty for none) applied to the counts less the dark (in a
// ratio mode to the sample and the reference, each less the dark, before
// the ratio), then in counts the response (empty for none) divided out.
// Without a dark the counts are corrected as they are.
Processed ProcessCorrected(const std::vector<double>& mean, int boxcar, Mode mode, const StoredSpectrum* dark,
                           const StoredSpectrum* reference, const std::vector<double>& nonlinearity,
                           const std::vector<double>& response);

}  // namespace lxstation
