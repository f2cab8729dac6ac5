/* The acquisition layer's public header compiled as C and linked against the
   shared library: the header, the version script and the library's exports
   agree, nothing else leaves it, and the argument rules hold without a
   sensor. Usage: station_c_api_test LIBRARY EXPORTS_MAP MISSING_PORT */
#include "dynamic_library.h"
#include <stdio.h>
#include <string.h>

#include "export_check.h"
#include "lx_version.h"
#include "lxstation.h"

/* Running count of failed checks. CHECK, expect_error, the export comparison and the hidden-symbol
   loop all add to it, and main turns any nonzero total into exit status 1. */
static int failures = 0;

/* The do/while(0) makes the macro one statement, so it is safe after an unbraced if. A failure
   prints the line and the condition's own source text, then carries on, so one run reports every
   broken rule instead of stopping at the first. */
#define CHECK(condition)                                            \
    do {                                                            \
        if (!(condition)) {                                         \
            fprintf(stderr, "line %d: %s\n", __LINE__, #condition); \
            ++failures;                                             \
        }                                                           \
    } while (0)

/* The last failure's text of `station` equals `expected`. */
static void expect_error(LXStation* station, int32_t status, const char* expected) {
    char text[LXSTATION_TEXT];
    /* Both the returned status and the copied text must match. A correct status with different
       wording still counts as a failure. */
    const int32_t last = LXStationLastError(station, text, (int32_t)sizeof text);
    if (last != status || strcmp(text, expected) != 0) {
        fprintf(stderr, "last error %d \"%s\", expected %d \"%s\"\n", (int)last, text, (int)status, expected);
        ++failures;
    }
}

/* Does nothing with either argument. It only fills the callback parameter of LXStationStreamStart. */
static void ignore_event(void* user, const LXStationEvent* event) {
    (void)user;
    (void)event;
}

/* argv[1] is the library, argv[2] the exports map, and argv[3] a name that must not exist. That
   name is used both as a port and as a spectrum file path. */
int main(int argc, char** argv) {
    /* Every function the header declares. */
    static const char* const exported[] = {"LXStationCreate",
                                           "LXStationDestroy",
                                           "LXStationOpen",
                                           "LXStationOpenSerialNumber",
                                           "LXStationOpenEmulator",
                                           "LXStationOpenEmulatorWith",
                                           "LXStationClose",
                                           "LXStationGetInfo",
                                           "LXStationGetWavelengths",
                                           "LXStationGetLimits",
                                           "LXStationSetExposure",
                                           "LXStationSetAverage",
                                           "LXStationSetBoxcar",
                                           "LXStationSetMode",
                                           "LXStationSetRetries",
                                           "LXStationSetReconnect",
                                           "LXStationTakeDark",
                                           "LXStationLoadDark",
                                           "LXStationSaveDark",
                                           "LXStationClearDark",
                                           "LXStationTakeReference",
                                           "LXStationLoadReference",
                                           "LXStationSaveReference",
                                           "LXStationClearReference",
                                           "LXStationReadSpectrumFile",
                                           "LXStationAcquire",
                                           "LXStationSearchExposure",
                                           "LXStationSetShutter",
                                           "LXStationCancel",
                                           "LXStationSaveCalibration",
                                           "LXStationWriteCalibration",
                                           "LXStationStreamStart",
                                           "LXStationStreamStop",
                                           "LXStationStreamRunning",
                                           "LXStationStreamOutcome",
                                           "LXStationSetEventCallback",
                                           "LXStationLastError",
                                           "LXStationStatusText",
                                           "LXStationGetVersion",
                                           "LXStationSetAxis",
                                           "LXStationSetGrid",
                                           "LXStationSetBands",
                                           "LXStationPresent",
                                           "LXStationGetBandValues",
                                           "LXStationLoadNonlinearity",
                                           "LXStationLoadResponse",
                                           "LXStationSaveResponse",
                                           "LXStationWriteSpectrumFile",
                                           "LXStationHdf5Open",
                                           "LXStationHdf5Append",
                                           "LXStationHdf5Gap",
                                           "LXStationHdf5Close",
                                           "LXStationSetSeriesHdf5",
                                           "LXStationLoadDarkBytes",
                                           "LXStationSaveDarkBytes",
                                           "LXStationLoadReferenceBytes",
                                           "LXStationSaveReferenceBytes",
                                           "LXStationSetOpenWait",
                                           "LXStationStreamBegin",
                                           "LXStationStreamNext",
                                           "LXStationLampCalibrate"};
    /* The drivers, the processing and the layer's C++ are inside, hidden. */
    static const char* const hidden[] = {"LX5GetDataEx", "LX9GetDataEx", "LXStatusText",
                                         "LXSPeaks",     "LXPortsList",  "_ZN9lxstation7Station6CancelEv"};
    LXStation* station;
    LXStationLimits limits;
    LXStationInfo info;
    /* Static storage, so it starts zeroed and lives outside main's stack frame. */
    static LXStationSpectrum spectrum;
    double axis[4];
    /* Starts at 0 so the refused exposure search below can prove it left its output untouched. */
    int32_t exposure = 0;
    size_t i;
    void* lib;

    /* Too few arguments exits with 2, keeping it apart from the 1 of a failed test. */
    if (argc < 4) return 2;
    /* RTLD_NOW resolves every symbol at load time, so a broken dependency fails here rather than
       at a later call. RTLD_LOCAL keeps the library's symbols from resolving references of
       libraries loaded afterwards. */
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    /* Compares the declared functions against the exports map and the library under the version
       tag LXSTATION_0. Its result is added straight to failures, so it must be zero when all three
       agree. */
    failures += check_exports(lib, argv[2], "LXSTATION_0", exported, (int)(sizeof exported / sizeof exported[0]));
    /* Each of these names must fail to resolve. Finding one means driver, processing or C++
       symbols leak out of the library. */
    for (i = 0; i < sizeof hidden / sizeof hidden[0]; ++i)
        if (dlsym(lib, hidden[i])) {
            fprintf(stderr, "internal symbol visible: %s\n", hidden[i]);
            ++failures;
        }
    /* The version compiled into the library must equal the one this test was compiled against from
       lx_version.h. */
    CHECK(LXStationGetVersion() == LXSENSORS_VERSION_NUMBER);
    CHECK(strcmp(LXStationStatusText(LX_PORT_BUSY), "serial port in use by another program") == 0);
    /* LX_FILE + 1 is used as a status outside the known set; its text must be the fallback
       "unknown status". */
    CHECK(strcmp(LXStationStatusText(LX_FILE + 1), "unknown status") == 0);

    /* The one table of limits. */
    CHECK(LXStationGetLimits(LXSTATION_LX5, &limits) == LX_OK);
    /* The LX5 table: exposure 1 to 65535 starting at 100, average 1 to 10000 starting at 1, boxcar
       0 to 500 starting at 0. */
    CHECK(limits.exposure.min == 1 && limits.exposure.max == 65535 && limits.exposure.initial == 100);
    CHECK(limits.average.min == 1 && limits.average.max == 10000 && limits.average.initial == 1);
    CHECK(limits.boxcar.min == 0 && limits.boxcar.max == 500 && limits.boxcar.initial == 0);
    CHECK(LXStationGetLimits(LXSTATION_LX9, &limits) == LX_OK && limits.exposure.max == 65535);
    /* 7 is not a model value and is refused. The same 7 is refused again by LXStationOpen and
       LXStationOpenEmulator below. */
    CHECK(LXStationGetLimits(7, &limits) == LX_BAD_ARGUMENT);
    CHECK(LXStationGetLimits(LXSTATION_LX5, NULL) == LX_BAD_ARGUMENT);

    /* A null handle is refused by every function that takes one. */
    CHECK(LXStationOpen(NULL, "ttyUSB0", LXSTATION_ANY, 921600) == LX_BAD_ARGUMENT);
    CHECK(LXStationAcquire(NULL, &spectrum) == LX_BAD_ARGUMENT);
    CHECK(LXStationCancel(NULL) == LX_BAD_ARGUMENT);
    CHECK(LXStationLastError(NULL, NULL, 0) == LX_BAD_ARGUMENT);
    CHECK(LXStationGetInfo(NULL, &info) == LX_BAD_ARGUMENT);
    /* Functions whose return value is not a plain status report errors as the status negated, here
       -LX_BAD_ARGUMENT. */
    CHECK(LXStationGetWavelengths(NULL, axis, 4) == -LX_BAD_ARGUMENT);
    /* Has no status to return, so a null handle simply reads as not running. */
    CHECK(LXStationStreamRunning(NULL) == 0);
    /* Close and Destroy return nothing. Calling them with NULL only has to return without harm. */
    LXStationClose(NULL);
    LXStationDestroy(NULL);

    station = LXStationCreate();
    CHECK(station != NULL);
    /* The remaining checks all need a handle, so the run stops here with 1. */
    if (station == NULL) return 1;
    /* Nothing open yet. */
    CHECK(LXStationGetInfo(station, &info) == LX_NO_SENSOR);
    CHECK(LXStationGetWavelengths(station, axis, 4) == -LX_NO_SENSOR);
    CHECK(LXStationAcquire(station, &spectrum) == LX_NO_SENSOR);
    expect_error(station, LX_NO_SENSOR, "no sensor is open");
    /* A search refused for lack of a sensor leaves the output at its starting 0. */
    CHECK(LXStationSearchExposure(station, 80, &exposure) == LX_NO_SENSOR && exposure == 0);
    CHECK(LXStationStreamStart(station, 3, 0, 0, 0, NULL, NULL, ignore_event, NULL) == LX_NO_SENSOR);
    /* Stopping when no stream was ever started is not an error. */
    CHECK(LXStationStreamStop(station) == LX_OK);
    /* Settings are refused with the layer's one text. */
    CHECK(LXStationSetExposure(station, 70000) == LX_BAD_ARGUMENT);
    /* Settings are range-checked with no sensor open. The message names the LX5 range, and 70000
       is above its 65535. */
    expect_error(station, LX_BAD_ARGUMENT, "exposure 70000 is outside the LX5's range of 1 to 65535");
    CHECK(LXStationSetExposure(station, 150) == LX_OK);
    /* A successful call resets the last error to LX_OK with empty text. */
    expect_error(station, LX_OK, "");
    /* A boxcar of 501 and an average of 0 each sit one step outside the LX5 limits checked above. */
    CHECK(LXStationSetBoxcar(station, 501) == LX_BAD_ARGUMENT);
    CHECK(LXStationSetAverage(station, 0) == LX_BAD_ARGUMENT);
    CHECK(LXStationSetRetries(station, 101) == LX_BAD_ARGUMENT);
    CHECK(LXStationSetMode(station, 4) == LX_BAD_ARGUMENT);
    CHECK(LXStationSetReconnect(station, 1, 10) == LX_BAD_ARGUMENT);
    /* A port that is not there; the emulator not yet in this build. */
    CHECK(LXStationOpen(station, argv[3], LXSTATION_LX5, 921600) == LX_PORT_MISSING);
    CHECK(LXStationOpen(station, "", LXSTATION_LX5, 921600) == LX_BAD_ARGUMENT);
    /* Waiting for it: tries every 200 ms, bounded, and says so. */
    CHECK(LXStationSetOpenWait(station, -1) == LX_BAD_ARGUMENT);
    /* A 400 ms wait with a try every 200 ms means tries at 0, 200 and 400 ms. That is why the
       message says "0.4 s (3 tries)". */
    CHECK(LXStationSetOpenWait(station, 400) == LX_OK);
    CHECK(LXStationOpen(station, argv[3], LXSTATION_LX5, 921600) == LX_PORT_MISSING);
    {
        char text[LXSTATION_TEXT];
        char expected[LXSTATION_TEXT];
        snprintf(expected, sizeof expected, "no sensor opened on %s within 0.4 s (3 tries): ", argv[3]);
        LXStationLastError(station, text, (int32_t)sizeof text);
        /* Only the fixed prefix is compared. Whatever follows the colon is not checked here. */
        CHECK(strncmp(text, expected, strlen(expected)) == 0);
    }
    /* Puts the wait back to 0 so later opens fail at once instead of retrying. */
    CHECK(LXStationSetOpenWait(station, 0) == LX_OK);
    /* Dark and reference in memory need a sensor and a buffer. */
    CHECK(LXStationSaveDarkBytes(NULL, NULL, 0) == -LX_BAD_ARGUMENT);
    /* A null buffer with size 0 passes the argument check and reaches the sensor check. With size
       10, as in the next line, it is refused as a bad argument. */
    CHECK(LXStationSaveDarkBytes(station, NULL, 0) == -LX_NO_SENSOR);
    CHECK(LXStationSaveReferenceBytes(station, NULL, 10) == -LX_BAD_ARGUMENT);
    /* Data "x" of length 1 passes the argument checks, so the refusal is for the missing sensor.
       Null data, as in the next line, is refused first. */
    CHECK(LXStationLoadDarkBytes(station, "x", 1, NULL) == LX_NO_SENSOR);
    CHECK(LXStationLoadReferenceBytes(station, NULL, 1, NULL) == LX_BAD_ARGUMENT);
    CHECK(LXStationSetOpenWait(NULL, 0) == LX_BAD_ARGUMENT);
    CHECK(LXStationOpen(station, argv[3], 7, 921600) == LX_BAD_ARGUMENT);
    CHECK(LXStationOpenEmulatorWith(station, NULL) == LX_BAD_ARGUMENT);
    {
        LXStationLampFit fit;
        /* Each of these is refused as a bad argument: a null station, a null lamp name, a null fit
           output, or -1 in the third argument. Only the call with none of these reaches the
           no-sensor check. */
        CHECK(LXStationLampCalibrate(NULL, "hg", 0, 0, 0, NULL, &fit) == LX_BAD_ARGUMENT);
        CHECK(LXStationLampCalibrate(station, NULL, 0, 0, 0, NULL, &fit) == LX_BAD_ARGUMENT);
        CHECK(LXStationLampCalibrate(station, "hg", 0, 0, 0, NULL, NULL) == LX_BAD_ARGUMENT);
        CHECK(LXStationLampCalibrate(station, "hg", -1, 0, 0, NULL, &fit) == LX_BAD_ARGUMENT);
        CHECK(LXStationLampCalibrate(station, "hg", 0, 0, 0, NULL, &fit) == LX_NO_SENSOR);
    }
    /* An unknown emulator option is refused, and the option is named in the last error text. */
    CHECK(LXStationOpenEmulatorWith(station, "--model lx9 --fault-everything 1") == LX_BAD_ARGUMENT);
    expect_error(station, LX_BAD_ARGUMENT, "emulator: unknown option --fault-everything");
    /* A short buffer gets the start of the text, terminated. */
    {
        char small[8];
        /* An 8-byte buffer holds 7 characters plus the terminator, giving "emulato". The status is
           returned in full either way. */
        CHECK(LXStationLastError(station, small, (int32_t)sizeof small) == LX_BAD_ARGUMENT);
        CHECK(strcmp(small, "emulato") == 0);
    }
    CHECK(LXStationOpenEmulator(station, 7) == LX_BAD_ARGUMENT);
    /* A spectrum file needs no sensor; one that is not there is LX_FILE. */
    {
        static LXStationSpectrumFile file;
        /* The nonexistent name from argv[3], used as a file path, gives LX_FILE even though no
           sensor is open. */
        CHECK(LXStationReadSpectrumFile(station, argv[3], &file) == LX_FILE);
        CHECK(LXStationReadSpectrumFile(station, NULL, &file) == LX_BAD_ARGUMENT);
        CHECK(LXStationReadSpectrumFile(NULL, argv[3], &file) == LX_BAD_ARGUMENT);
    }
    /* The emulator in this process, on the real clock: one spectrum of each
       model through the C interface alone. */
    {
        /* The empty string opens the emulator with its defaults, which the models table expects to
           be the LX5. The second entry selects the LX9 with a fixed seed. */
        static const char* const options[] = {"", "--model lx9 --seed 2"};
        static const int32_t models[] = {LXSTATION_LX5, LXSTATION_LX9};
        /* Each pass opens the emulator, checks the model and a nonzero pixel count, and acquires
           once at exposure 5. The acquired spectrum must have as many pixels as reported. Closing
           at the end lets the next pass open again. */
        for (int m = 0; m < 2; ++m) {
            /* This static spectrum shadows the outer one for the loop body. */
            static LXStationSpectrum spectrum;
            LXStationInfo info;
            CHECK(LXStationOpenEmulatorWith(station, options[m]) == LX_OK);
            CHECK(LXStationGetInfo(station, &info) == LX_OK && info.model == models[m] && info.pixels > 0);
            CHECK(LXStationSetExposure(station, 5) == LX_OK);
            CHECK(LXStationAcquire(station, &spectrum) == LX_OK && spectrum.pixels == info.pixels);
            LXStationClose(station);
        }
        /* Opens by model number instead of an option string. */
        CHECK(LXStationOpenEmulator(station, LXSTATION_LX9) == LX_OK);
        LXStationClose(station);
    }
    /* Cancel on a closed station with nothing running still returns LX_OK. */
    CHECK(LXStationCancel(station) == LX_OK);
    LXStationDestroy(station);
    dlclose(lib);
    /* Status 0 only if every check above passed. */
    return failures == 0 ? 0 : 1;
}
