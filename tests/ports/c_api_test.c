/* The port listing's public header compiled as C and linked against the
   shared library. Usage: ports_c_api_test LIBRARY EXPORTS_MAP */
#include "dynamic_library.h"
#include <stdio.h>
#include <string.h>

#include "export_check.h"
#include "lx_version.h"
#include "lxports.h"

#define ROOM 64

/* True when `text` ends within its `size` bytes. */
static int terminated(const char* text, size_t size) { return memchr(text, '\0', size) != NULL; }

int main(int argc, char** argv) {
    static const char* const exported[] = {"LXPortsList", "LXPortsGetVersion", "LXPortsGetLastError", "LXStatusText"};
    static const char* const hidden[] = {
        "_ZN6serial15CSerialPortInfo18availablePortInfosEv",
        "_ZN6serial12PortNameLessERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_"};
    static LXPortInfo ports[ROOM + 1];
    LXPortInfo untouched;
    int32_t found, filled, i;
    size_t k;
    int failures = 0;
    void* lib;

    if (argc < 3) return 2;
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    failures += check_exports(lib, argv[2], "LXPORTS_0", exported, (int)(sizeof exported / sizeof exported[0]));
    for (k = 0; k < sizeof hidden / sizeof hidden[0]; ++k)
        if (dlsym(lib, hidden[k])) {
            fprintf(stderr, "internal symbol visible: %s\n", hidden[k]);
            ++failures;
        }
    if (LXPortsGetVersion() != LXSENSORS_VERSION_NUMBER) {
        fprintf(stderr, "LXPortsGetVersion() = %#x, header %#x\n", (unsigned)LXPortsGetVersion(),
                (unsigned)LXSENSORS_VERSION_NUMBER);
        ++failures;
    }

    if (LXPortsGetLastError() != LX_OK || strcmp(LXStatusText(LX_BAD_ARGUMENT), "bad argument") != 0 ||
        strcmp(LXStatusText(LX_NO_MEMORY), "out of memory") != 0) {
        fprintf(stderr, "no listing yet: last error %d, or the status texts differ\n", (int)LXPortsGetLastError());
        ++failures;
    }

    /* Refused arguments write nothing, give 0 and say why; the next listing
       that works says LX_OK again. */
    memset(ports, 0x5a, sizeof ports);
    untouched = ports[0];
    if (LXPortsList(ports, -1) != 0 || LXPortsGetLastError() != LX_BAD_ARGUMENT || LXPortsList(NULL, 0) < 0 ||
        LXPortsGetLastError() != LX_OK || LXPortsList(NULL, 1) != 0 || LXPortsGetLastError() != LX_BAD_ARGUMENT ||
        memcmp(&ports[0], &untouched, sizeof untouched) != 0) {
        fprintf(stderr, "argument rules wrong\n");
        ++failures;
    }

    /* Counting, then filling: the same ports, every text terminated, and
       nothing written past the room given. */
    found = LXPortsList(NULL, 0);
    if (found < 0 || LXPortsGetLastError() != LX_OK) {
        fprintf(stderr, "counting failed: %d, %s\n", (int)found, LXStatusText(LXPortsGetLastError()));
        ++failures;
    }
    filled = found < ROOM ? found : ROOM;
    if (found > 0) {
        /* Room for one less than found: the next record stays as it was. */
        const int32_t room = filled - 1;
        untouched = ports[room];
        if (LXPortsList(ports, room) != found || memcmp(&ports[room], &untouched, sizeof untouched) != 0) {
            fprintf(stderr, "a short buffer was overrun or the count changed\n");
            ++failures;
        }
    }
    if (LXPortsList(ports, ROOM) != found) {
        fprintf(stderr, "the count differs from one call to the next\n");
        ++failures;
    }
    for (i = 0; i < filled; ++i) {
        if (!terminated(ports[i].portName, sizeof ports[i].portName) || ports[i].portName[0] == '\0' ||
            !terminated(ports[i].description, sizeof ports[i].description) ||
            !terminated(ports[i].hardwareId, sizeof ports[i].hardwareId)) {
            fprintf(stderr, "port %d: a text is empty or not terminated\n", (int)i);
            ++failures;
        }
    }
    printf("%d port(s) listed\n", (int)found);
    dlclose(lib);
    return failures == 0 ? 0 : 1;
}
