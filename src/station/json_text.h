// Texts in the JSON files lxcapture writes.
#pragma once

#include <string>

namespace lxstation {

// `text` as a JSON string, quotes included. Texts from the device are bytes,
// read as Latin-1 (as the Python package reads them): quotes, backslashes,
// control bytes and bytes above 0x7E are written as escapes, so any name
// gives valid JSON and reads back to the same bytes.
std::string JsonString(const std::string& text);

}  // namespace lxstation
