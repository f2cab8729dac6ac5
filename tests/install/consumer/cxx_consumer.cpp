// Built against the installed tree through find_package: the LX9 library's
// handle interface and the processing library's peak list, from C++, and
// the acquisition layer's limits.
// Usage: cxx_consumer PORT
#include <cstdio>
#include <cstring>
#include <vector>

#include <lx9lib.h>
#include <lxspectra.h>
#include <lxstation.h>
#include <tamsel_lx5lib.h>

#include "port.h"

int main(int argc, char** argv) {
    if (argc < 2 || port_open(argv[1]) != 0) return 3;
    LX9Sensor* sensor = LX9CreateSensor(port_write, port_read, nullptr);
    if (sensor == nullptr || LX9SensorInitEx(sensor) != 1) return 4;
    const SensorInfo info = Get_SensorInfoEx(sensor);
    std::vector<uint16_t> samples(2048);
    const int32_t n = LX9GetDataEx(sensor, samples.data(), 20);
    LX9DestroySensor(sensor);
    std::vector<double> counts(samples.begin(), samples.end());
    LXSPeak strongest{};
    if (n <= 0 || LXSPeaks(counts.data(), nullptr, n, 0.0, &strongest, 1) < 1) return 5;
    std::fprintf(stderr, "%s %s, %d samples\n", info.SensorName, info.serialnumber, n);
    LXStationLimits limits{};
    if (LXStationGetLimits(LXSTATION_LX9, &limits) != LX_OK || limits.exposure.max != 65535) return 6;
    return std::strcmp(info.SensorName, "LX9A") == 0 && n == 2048 ? 0 : 1;
}
