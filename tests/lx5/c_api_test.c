/* The public header compiled as C and linked against the shared library. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "tamsel_lx5lib.h"

static int writes = 0;

static int64_t count_write(const uint8_t *data, uint64_t length) {
    (void)data;
    ++writes;
    return (int64_t)length;
}

int main(int argc, char **argv) {
    static const char *const exported[] = {"LX5Set_Serial_FUN", "LX5SensorInit",  "LX5Get_SensorInfo",
                                           "LX5SetWeaveLenthCoeff", "LX5GetData", "LX5OptSnenser",
                                           "LX5SetShutterOpen", "LX5GetCoefficients", "LX5GetCoefficientsEx"};
    static const char *const hidden[] = {"_ZN3lx55Crc16EPKht", "_ZN3lx514DefaultContextEv",
                                         "_ZN2lx12ReverseBytesEPvm"};
    SensorInfo info;
    uint16_t samples[4] = {7, 7, 7, 7};
    size_t i;
    int failures = 0;
    void *lib;

    if (argc < 2) return 2;
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    for (i = 0; i < sizeof exported / sizeof exported[0]; ++i)
        if (!dlsym(lib, exported[i])) {
            fprintf(stderr, "missing export %s\n", exported[i]);
            ++failures;
        }
    for (i = 0; i < sizeof hidden / sizeof hidden[0]; ++i)
        if (dlsym(lib, hidden[i])) {
            fprintf(stderr, "internal symbol visible: %s\n", hidden[i]);
            ++failures;
        }

    /* Before any sensor object: zero record, no acquisition, nothing sent. */
    LX5Set_Serial_FUN(count_write, NULL);
    info = LX5Get_SensorInfo();
    {
        static const SensorInfo zero;
        if (memcmp(&info, &zero, sizeof info) != 0) {
            fprintf(stderr, "record before init is not zero\n");
            ++failures;
        }
    }
    if (LX5GetData(samples, 200) != 0 || samples[0] != 7) {
        fprintf(stderr, "LX5GetData before init acquired\n");
        ++failures;
    }
    if (LX5OptSnenser(80) != 0) ++failures;
    {
        double a[4] = {7, 7, 7, 7};
        if (LX5GetCoefficients(a) != 0 || a[0] != 7 || LX5GetCoefficientsEx(NULL, a) != 0 || a[3] != 7) {
            fprintf(stderr, "coefficients handed out before init\n");
            ++failures;
        }
    }
    LX5SetShutterOpen(0);
    if (writes != 0) {
        fprintf(stderr, "sent %d frames before init\n", writes);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
