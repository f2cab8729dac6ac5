/*
 * Small helpers for a capture: the device label (its name, plus the serial number when there is
 * one), the wavelength of each pixel from the four float coefficients widened to double for
 * LXSWavelengths, and the current time in UTC as ISO 8601 text.
 */
#include "lxcapture/capture.h"

#include <ctime>

#include "lxspectra.h"

namespace lxcapture {

std::string DeviceLabel(const Capture& capture) {
    if (capture.serialNumber.empty()) return capture.sensorName;
    return capture.sensorName + " " + capture.serialNumber;
}

std::vector<double> Wavelengths(const std::array<float, 4>& a, int pixels) {
    if (pixels <= 0) return {};
    std::vector<double> out(static_cast<std::size_t>(pixels));
    const double coefficients[4] = {a[0], a[1], a[2], a[3]};
    LXSWavelengths(coefficients, out.data(), pixels);
    return out;
}

std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace lxcapture
