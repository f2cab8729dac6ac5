// Text helpers shared by the driver libraries and the tools.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lx {

// Splits `text` at every `delimiter`. A piece ended by a delimiter is kept
// even when empty; the piece at the end of the text only when it is not
// empty. So "A-B" -> {A, B}, "A-" -> {A}, "-B" -> {"", B}, "" -> {}.
std::vector<std::string> SplitText(std::string_view text, char delimiter);

// Formats a floating-point value the way a default-formatted output stream
// does: six significant digits, no trailing zeros, exponent form below 1e-4
// and from 1e6 on ("0.001", "350", "1e-05", "2.5e+06").
std::string FormatGeneral(double value);

// `text` as character data or an attribute value of HTML or XML (an SVG):
// & < > " ' as entities, and control characters but the tab, which XML 1.0
// does not allow, as '?'. So no name a device reports can close a tag or
// an attribute.
std::string MarkupEscaped(std::string_view text);

}  // namespace lx
