#include "lxcapture/capture.h"

#include <ctime>

namespace lxcapture {

std::string DeviceLabel(const Capture& capture) {
    if (capture.serialNumber.empty()) return capture.sensorName;
    return capture.sensorName + " " + capture.serialNumber;
}

std::vector<double> Wavelengths(const std::array<float, 4>& a, int pixels) {
    std::vector<double> out;
    if (pixels <= 0) return out;
    out.reserve(static_cast<std::size_t>(pixels));
    const double a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    for (int i = 1; i <= pixels; ++i) {
        const double x = i;
        out.push_back(((a0 * x + a1) * x + a2) * x + a3);
    }
    return out;
}

std::vector<double> Average(const std::vector<std::vector<std::uint16_t>>& spectra) {
    if (spectra.empty()) return {};
    std::vector<double> sum(spectra.front().size(), 0.0);
    for (const auto& spectrum : spectra)
        for (std::size_t i = 0; i < sum.size() && i < spectrum.size(); ++i) sum[i] += spectrum[i];
    for (double& s : sum) s /= static_cast<double>(spectra.size());
    return sum;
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
