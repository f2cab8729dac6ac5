/*
 * Small text helpers: splitting at a delimiter, the stream-style "%g" number format, and escaping
 * for HTML or XML markup.
 */
#include "common/text.h"

#include <cstdio>

namespace lx {

std::vector<std::string> SplitText(std::string_view text, char delimiter) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos) {
            // When the text ends in a delimiter, `start` equals the size, so no empty last piece
            // is added.
            if (start < text.size()) pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, end - start));
        // Steps past the delimiter; two delimiters in a row yield an empty piece between them.
        start = end + 1;
    }
}

std::string FormatGeneral(double value) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%g", value);
    // snprintf reports a negative count on error, which gives an empty string; a "%g" double fits
    // the 32 bytes.
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string MarkupEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // The cast to unsigned char keeps bytes from 0x80 up, which a signed char would
                // make negative, from counting as control characters, so UTF-8 passes through. A
                // newline becomes '?'.
                out += static_cast<unsigned char>(c) < 0x20 && c != '\t' ? '?' : c;
        }
    }
    return out;
}

}  // namespace lx
