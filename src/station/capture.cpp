/*
 * Derives values a capture needs: its device label, the wavelength of each pixel from the four
 * coefficients, and the current UTC time as text.
 */
#include "station/capture.h"

#include <ctime>

#include "lxspectra.h"
#include "station/identity.h"

namespace lxstation {

std::string DeviceLabel(const Capture& capture) { return DeviceLabel(capture.sensorName, capture.serialNumber); }

std::vector<double> Wavelengths(const std::array<double, 4>& a, int pixels) {
    // A count of zero or below gives an empty vector rather than a call with no buffer.
    if (pixels <= 0) return {};
    std::vector<double> out(static_cast<std::size_t>(pixels));
    LXSWavelengths(a.data(), out.data(), pixels);
    return out;
}

std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    // ISO 8601 form with a trailing Z, which fits easily in 32 bytes.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace lxstation
