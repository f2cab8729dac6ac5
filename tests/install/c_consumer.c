/* Built against the installed tree through pkg-config: the LX5 library's
   module-wide exports, the processing library's wavelength axis and the port
   listing, from C.
   Usage: c_consumer PORT */
#define _DEFAULT_SOURCE /* cfmakeraw, B921600 */
#include <stdio.h>
#include <string.h>

#include <lx_version.h>
#include <lxports.h>
#include <lxspectra.h>
#include <tamsel_lx5lib.h>

#include "port.h"

int main(int argc, char** argv) {
    SensorInfo info;
    uint16_t samples[2048];
    double coefficients[4], axis[2048];
    int32_t n, i;
    if (argc < 2 || port_open(argv[1]) != 0) return 3;
    LXPortsList(NULL, 0);
    if (LXPortsGetLastError() != LX_OK) return 6;
    LX5Set_Serial_FUN(port_write_plain, port_read_plain);
    if (LX5SensorInit() != 1) return 4;
    info = LX5Get_SensorInfo();
    n = LX5GetData(samples, 20);
    for (i = 0; i < 4; ++i) coefficients[i] = info.a[i];
    if (n <= 0 || LXSWavelengths(coefficients, axis, n) != n || !(axis[n - 1] > axis[0])) return 5;
    fprintf(stderr, "version %s: %s %s, %d pixels, %d samples\n", LXSENSORS_VERSION, info.SensorName, info.serialnumber,
            info.bandnumber, n);
    return strcmp(info.SensorName, "LX5") == 0 && n == info.bandnumber && n > 0 ? 0 : 1;
}
