/* The public header compiled as C and linked against the shared library.
   Usage: lx9_c_api_test LIBRARY EXPORTS_MAP */
#include "dynamic_library.h"
#include <stdio.h>
#include <string.h>

#include "export_check.h"
#include "lx9lib.h"
#include "lx_version.h"

/* The number of times the library has called count_write. The test requires this to stay 0 until a
   sensor object exists. */
static int writes = 0;

/* Reports the whole length as written, so any request the library sends looks successful and is
   counted. */
static int64_t count_write(const uint8_t* data, uint64_t length) {
    (void)data;
    ++writes;
    return (int64_t)length;
}

int main(int argc, char** argv) {
    /* Every function the header declares. */
    static const char* const exported[] = {"Set_Serial_FUN",
                                           "LX9SensorInit",
                                           "Get_SensorInfo",
                                           "abs1",
                                           "test",
                                           "LX9GetData",
                                           "LX9OptSnenser",
                                           "LX9CreateSensor",
                                           "LX9DestroySensor",
                                           "LX9SetDiagnosticSink",
                                           "LX9SensorInitEx",
                                           "Get_SensorInfoEx",
                                           "LX9GetDataEx",
                                           "LX9OptSnenserEx",
                                           "LX9CancelEx",
                                           "LX9GetLastError",
                                           "LX9GetVersion",
                                           "LXStatusText"};
    /* These C++ symbols must not resolve through dlsym in the loaded library. Each one that does
       adds one failure. */
    static const char* const hidden[] = {"_ZN3lx911Crc16ModbusEPKhmt", "_ZN3lx914DefaultContextEv",
                                         "_ZN2lx13SwapBytePairsEPvm"};
    SensorInfo info;
    uint16_t samples[4] = {7, 7, 7, 7};
    size_t i;
    int failures = 0;
    void* lib;

    LX9Sensor* handle;

    /* The program needs the library path and the exports map. Without both it exits with 2, and
       with 1 when the library fails to load. */
    if (argc < 3) return 2;
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    /* check_exports returns a count that goes into the failure total, so all the checks run and
       any failure makes the exit code 1. */
    failures += check_exports(lib, argv[2], "LX9LIB_0", exported, (int)(sizeof exported / sizeof exported[0]));
    for (i = 0; i < sizeof hidden / sizeof hidden[0]; ++i)
        if (dlsym(lib, hidden[i])) {
            fprintf(stderr, "internal symbol visible: %s\n", hidden[i]);
            ++failures;
        }

    if (LX9GetVersion() != LXSENSORS_VERSION_NUMBER) {
        fprintf(stderr, "LX9GetVersion() = %#x, header %#x\n", (unsigned)LX9GetVersion(),
                (unsigned)LXSENSORS_VERSION_NUMBER);
        ++failures;
    }
    if (strcmp(LXStatusText(LX_DEVICE_EXCEPTION), "device answered with an exception") != 0) ++failures;
    /* Before any sensor call, the last error for a NULL handle must be LX_OK. */
    if (LX9GetLastError(NULL) != LX_OK) ++failures;

    /* Before any sensor object: zero record, no acquisition, nothing sent. */
    Set_Serial_FUN(count_write, NULL);
    /* The static zero record has every member zero-initialised, so memcmp demands a record that is
       zero byte for byte. */
    info = Get_SensorInfo();
    {
        static const SensorInfo zero;
        if (memcmp(&info, &zero, sizeof info) != 0) {
            fprintf(stderr, "record before init is not zero\n");
            ++failures;
        }
    }
    /* The samples were filled with 7, so a 7 left in the first sample shows that nothing was
       copied in. */
    if (LX9GetData(samples, 200) != 0 || samples[0] != 7) {
        fprintf(stderr, "LX9GetData before init acquired\n");
        ++failures;
    }
    if (LX9OptSnenser(80) != 0 || LX9GetLastError(NULL) != LX_NO_SENSOR) {
        fprintf(stderr, "last error after LX9OptSnenser before init: %d\n", LX9GetLastError(NULL));
        ++failures;
    }
    handle = LX9CreateSensor(NULL, NULL, NULL);
    /* A handle created with no functions reports LX_NO_SENSOR for an acquisition, even with a NULL
       buffer. If the handle is null, the check counts a failure before calling anything on it. */
    if (!handle || LX9GetDataEx(handle, NULL, 10) != 0 || LX9GetLastError(handle) != LX_NO_SENSOR) ++failures;
    LX9DestroySensor(handle);
    if (abs1() != 100) ++failures;
    /* Every call above ran after Set_Serial_FUN, so any request sent would have passed through
       count_write. */
    if (writes != 0) {
        fprintf(stderr, "sent %d requests before init\n", writes);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
