/* Built against the installed tree through pkg-config: the acquisition
   layer's C interface, from C, opening the emulator's port by its name with
   the model found by asking.
   Usage: station_consumer PORT */
#include <stdio.h>
#include <string.h>

#include <lxstation.h>

int main(int argc, char** argv) {
    static LXStationSpectrum spectrum;
    LXStationInfo info;
    char error[LXSTATION_TEXT];
    LXStation* station;
    int32_t status;
    if (argc < 2 || (station = LXStationCreate()) == NULL) return 3;
    status = LXStationOpen(station, argv[1], LXSTATION_ANY, 921600);
    if (status == LX_OK) status = LXStationSetExposure(station, 20);
    if (status == LX_OK) status = LXStationAcquire(station, &spectrum);
    if (status != LX_OK) {
        LXStationLastError(station, error, (int32_t)sizeof error);
        fprintf(stderr, "%s: %s\n", LXStationStatusText(status), error);
        LXStationDestroy(station);
        return 4;
    }
    LXStationGetInfo(station, &info);
    fprintf(stderr, "%s %s (model %d), %d pixels, %d peaks\n", info.name, info.serialNumber, (int)info.model,
            (int)spectrum.pixels, (int)spectrum.peakCount);
    LXStationDestroy(station);
    return info.model == LXSTATION_LX9 && spectrum.pixels == 2048 &&
                   spectrum.wavelengths[2047] > spectrum.wavelengths[0]
               ? 0
               : 1;
}
