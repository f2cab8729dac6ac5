/* The public header compiled as C and linked against the shared library.
   Usage: lx5_c_api_test LIBRARY EXPORTS_MAP */
#include "dynamic_library.h"
#include <stdio.h>
#include <string.h>

#include "export_check.h"
#include "lx_version.h"
#include "tamsel_lx5lib.h"

/* Frames handed to the host write function; every call below runs before a sensor exists, so it
   must stay 0. */
static int writes = 0;

/* Reports every byte written, so any frame sent counts once and no write fails. */
static int64_t count_write(const uint8_t* data, uint64_t length) {
    (void)data;
    ++writes;
    return (int64_t)length;
}

int main(int argc, char** argv) {
    /* Every function the header declares. */
    static const char* const exported[] = {"LX5Set_Serial_FUN",    "LX5SensorInit",
                                           "LX5Get_SensorInfo",    "LX5SetWeaveLenthCoeff",
                                           "LX5GetData",           "LX5OptSnenser",
                                           "LX5SetShutterOpen",    "LX5GetCoefficients",
                                           "LX5CreateSensor",      "LX5DestroySensor",
                                           "LX5SetDiagnosticSink", "LX5SensorInitEx",
                                           "LX5Get_SensorInfoEx",  "LX5SetWeaveLenthCoeffEx",
                                           "LX5GetDataEx",         "LX5OptSnenserEx",
                                           "LX5SetShutterOpenEx",  "LX5GetCoefficientsEx",
                                           "LX5GetLastError",      "LX5GetVersion",
                                           "LX5CancelEx",          "LXStatusText"};
    /* Internal C++ names that must not resolve through dlsym in the loaded library. */
    static const char* const hidden[] = {"_ZN3lx55Crc16EPKht", "_ZN3lx514DefaultContextEv", "_ZN2lx12ReverseBytesEPvm"};
    SensorInfo info;
    uint16_t samples[4] = {7, 7, 7, 7};
    size_t i;
    int failures = 0;
    void* lib;

    LX5Sensor* handle;

    if (argc < 3) return 2;
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    failures += check_exports(lib, argv[2], "TAMSEL_LX5LIB_0", exported, (int)(sizeof exported / sizeof exported[0]));
    for (i = 0; i < sizeof hidden / sizeof hidden[0]; ++i)
        if (dlsym(lib, hidden[i])) {
            fprintf(stderr, "internal symbol visible: %s\n", hidden[i]);
            ++failures;
        }

    /* The version as lx_version.h has it; the status texts. */
    if (LX5GetVersion() != LXSENSORS_VERSION_NUMBER) {
        fprintf(stderr, "LX5GetVersion() = %#x, header %#x\n", (unsigned)LX5GetVersion(),
                (unsigned)LXSENSORS_VERSION_NUMBER);
        ++failures;
    }
    /* LX_FILE + 1 and -1 lie outside the known statuses and both give "unknown status". */
    if (strcmp(LXStatusText(LX_TIMEOUT), "no reply within the time limit") != 0 ||
        strcmp(LXStatusText(LX_OK), "ok") != 0 || strcmp(LXStatusText(LX_FILE + 1), "unknown status") != 0 ||
        strcmp(LXStatusText(-1), "unknown status") != 0) {
        fprintf(stderr, "LXStatusText texts differ\n");
        ++failures;
    }
    /* A null handle asks for the module-wide last error, which starts at LX_OK. */
    if (LX5GetLastError(NULL) != LX_OK) ++failures;

    /* Before any sensor object: zero record, no acquisition, nothing sent. */
    LX5Set_Serial_FUN(count_write, NULL);
    info = LX5Get_SensorInfo();
    {
        /* A static record is zero-initialised, so a byte comparison shows any field set before
           init. */
        static const SensorInfo zero;
        if (memcmp(&info, &zero, sizeof info) != 0) {
            fprintf(stderr, "record before init is not zero\n");
            ++failures;
        }
    }
    /* samples[0] keeping 7 shows nothing was copied out. */
    if (LX5GetData(samples, 200) != 0 || samples[0] != 7) {
        fprintf(stderr, "LX5GetData before init acquired\n");
        ++failures;
    }
    if (LX5GetLastError(NULL) != LX_NO_SENSOR) {
        fprintf(stderr, "last error after LX5GetData before init: %d\n", LX5GetLastError(NULL));
        ++failures;
    }
    /* A refused argument; a handle keeps a last error of its own. */
    if (LX5SetWeaveLenthCoeff(NULL, 4) != 0 || LX5GetLastError(NULL) != LX_BAD_ARGUMENT) ++failures;
    handle = LX5CreateSensor(NULL, NULL, NULL);
    /* The handle's own error becomes LX_NO_SENSOR while the module-wide one keeps LX_BAD_ARGUMENT
       from the refused coefficients above, so the two are held apart. */
    if (!handle || LX5GetLastError(handle) != LX_OK || LX5OptSnenserEx(handle, 80) != 0 ||
        LX5GetLastError(handle) != LX_NO_SENSOR || LX5GetLastError(NULL) != LX_BAD_ARGUMENT) {
        fprintf(stderr, "handle's last error\n");
        ++failures;
    }
    LX5DestroySensor(handle);
    /* Destroying the handle leaves module-wide calls still without a sensor. */
    if (LX5OptSnenser(80) != 0) ++failures;
    {
        double a[4] = {7, 7, 7, 7};
        /* Both the module-wide and the null-handle form must refuse and leave the array as it was. */
        if (LX5GetCoefficients(a) != 0 || a[0] != 7 || LX5GetCoefficientsEx(NULL, a) != 0 || a[3] != 7) {
            fprintf(stderr, "coefficients handed out before init\n");
            ++failures;
        }
    }
    LX5SetShutterOpen(0);
    /* Covers every call above, the shutter command included: none may reach count_write. */
    if (writes != 0) {
        fprintf(stderr, "sent %d frames before init\n", writes);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
