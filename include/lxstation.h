/*
 * lxstation: one LX5 or LX9 sensor as every front end uses it.
 *
 * The acquisition layer over the drivers (tamsel_lx5lib, lx9lib), the
 * serial ports and the processing library (lxspectra): open a sensor by its
 * port or its serial number (the model given or found by asking), read what
 * it is, set it up, acquire processed spectra that survive a bad line, run a
 * series into files, and stop any of it from any thread.
 *
 * Plain C, small enough to call from C#, LabVIEW or MATLAB without a
 * wrapper: an opaque handle, plain structs with fixed-size arrays, the
 * caller's buffers, no callback needed (the stream takes one, or hands its
 * events over one call at a time: LXStationStreamBegin).
 *
 * Conventions:
 *  - Every function that can fail returns an LXStatus (lx_sensor_types.h):
 *    LX_OK, or why not. LXStationLastError gives the last failure's status
 *    and a sentence that says what went wrong ("no reply (3 requests in
 *    20.0 s)"); LXStationStatusText the one-line text of any status.
 *  - A null handle or a null pointer where one is needed is refused with
 *    LX_BAD_ARGUMENT; nothing is sent or written.
 *  - Pixels are counted from 1, everywhere: in the wavelength formula (the
 *    device's calibration), in peak positions, in every file the layer
 *    writes and in every front end. Buffer element k belongs to pixel k + 1.
 *  - One thread uses a handle at a time; LXStationCancel alone may be called
 *    from any thread or a signal handler. Different handles may be used from
 *    different threads at once. While a stream runs, only LXStationCancel,
 *    LXStationStreamStop, LXStationStreamRunning, LXStationStreamOutcome,
 *    LXStationStreamNext and
 *    LXStationLastError may be called on its handle; the rest return
 *    LX_BAD_ARGUMENT.
 *  - Nothing prints: the drivers' diagnostics are discarded.
 *
 * The retry policy: a spectrum (or a start-up query) that fails is asked
 * for again as a whole call, up to LXStationSetRetries times (3 unless
 * set). A line that is gone is not asked again: with LXStationSetReconnect
 * the layer waits for it to come back with the same sensor (the same name,
 * serial number and pixel count) and takes the scan again; without, the
 * call fails with LX_LINE_GONE.
 *
 * Limits (the same for every front end, LXStationGetLimits):
 *   model  exposure (ms)      averaged scans     boxcar half-width
 *   LX5    1..65535, 100      1..10000, 1        0..500, 0
 *   LX9    1..65535, 100      1..10000, 1        0..500, 0
 * A value outside them is refused with LX_BAD_ARGUMENT and the text
 * "exposure 70000 is outside the LX5's range of 1 to 65535".
 *
 * Time bounds: a driver call ends within its driver's bound (tamsel_lx5lib.h,
 * lx9lib.h): an LX5 spectrum within about 32 s plus twice the exposure with a
 * silent device, an LX9 spectrum within the exposure plus about 11 s. Calls
 * below that make driver calls say how many.
 */
#ifndef LXSTATION_H
#define LXSTATION_H

#include "lx_sensor_types.h"

#ifdef LXSTATION_BUILD
#define LXSTATION_API LX_EXPORT
#else
#define LXSTATION_API LX_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define LXSTATION_MAX_PIXELS 2048 /* the most pixels a sensor has */
#define LXSTATION_MAX_PEAKS 16    /* the most peaks a spectrum carries */
#define LXSTATION_TEXT 512        /* room of the texts of events and errors, zero byte included */

/* Models: LXSTATION_ANY (when opening) asks the LX5 first, then the LX9. */
#define LXSTATION_ANY 0
#define LXSTATION_LX5 5
#define LXSTATION_LX9 9

/* What a spectrum's values are. All but counts need a reference. */
#define LXSTATION_COUNTS 0        /* counts, less the dark when one is set */
#define LXSTATION_TRANSMITTANCE 1 /* 100 * (sample - dark) / (reference - dark), in % */
#define LXSTATION_ABSORBANCE 2    /* -log10 of the same ratio */
#define LXSTATION_REFLECTANCE 3   /* as transmittance, against a reflectance standard, in % */

typedef struct LXStation LXStation;

/* What the sensor is. Texts are zero-terminated. */
typedef struct LXStationInfo {
    int32_t model;          /* LXSTATION_LX5 or LXSTATION_LX9 */
    int32_t pixels;         /* 1 .. LXSTATION_MAX_PIXELS */
    int32_t fullScale;      /* the largest sample value */
    int32_t reserved;       /* 0 */
    double coefficients[4]; /* a0..a3 as the device sent them (the LX5's 64-bit values) */
    char name[100];         /* "LX5" */
    char serialNumber[100]; /* "00012345" */
    char port[256];         /* the port it was opened on */
} LXStationInfo;

/* One setting's range and the value a handle starts with. */
typedef struct LXStationRange {
    int32_t min;
    int32_t max;
    int32_t initial;
} LXStationRange;

typedef struct LXStationLimits {
    LXStationRange exposure; /* device units (ms) */
    LXStationRange average;  /* scans averaged into each spectrum */
    LXStationRange boxcar;   /* half-width of the boxcar smoothing, in pixels */
} LXStationLimits;

typedef struct LXStationPeak {
    double pixel;      /* position as a fractional pixel number, from 1 (buffer element k is pixel k + 1) */
    double wavelength; /* nm */
    double height;     /* in the spectrum's values */
    double fwhm;       /* full width at half height, nm; 0 when not measurable */
} LXStationPeak;

/* One spectrum: `pixels` elements of each array are set, the rest are 0. */
typedef struct LXStationSpectrum {
    int32_t index; /* in a series, from 1; 0 for LXStationAcquire */
    int32_t pixels;
    int32_t scans;                       /* scans averaged */
    int32_t saturatedScans;              /* scans with a sample at full scale (their peaks are not to be trusted) */
    int32_t saturatedPixels;             /* the most such samples in one scan */
    int32_t ruledPixels;                 /* pixels without a ratio of their own (reference not above the dark) */
    int32_t attempts;                    /* driver calls it took: one per scan, plus every one asked again */
    int32_t peakCount;                   /* peaks in `peaks` */
    int64_t utcMs;                       /* when its first scan began, ms since 1970-01-01 UTC */
    int64_t monotonicMs;                 /* the same moment on a monotonic clock, ms */
    uint16_t raw[LXSTATION_MAX_PIXELS];  /* the last scan as the device sent it */
    double counts[LXSTATION_MAX_PIXELS]; /* the mean of the scans */
    double values[LXSTATION_MAX_PIXELS]; /* smoothed, less the dark, or the ratio in the mode */
    double wavelengths[LXSTATION_MAX_PIXELS]; /* nm */
    LXStationPeak peaks[LXSTATION_MAX_PEAKS]; /* the lines of `values`, one peak per line (LXSLines), each rising at
                                                 least 8 times the spectrum's noise and 1 % of its range above its
                                                 surroundings; the 16 most prominent, in order of position */
} LXStationSpectrum;

/* Events of a stream. */
#define LXSTATION_EVENT_SPECTRUM 0 /* a spectrum was delivered: `spectrum` */
#define LXSTATION_EVENT_RETRY 1    /* a failed call is made again: `attempt` failed with `status`, `text` says why */
#define LXSTATION_EVENT_GAP 2      /* the line was lost and is back, or a spectrum was given up: `text` */
#define LXSTATION_EVENT_STATE 3    /* what the stream does now: `state`; LXSTATION_STATE_IDLE when it ended */
#define LXSTATION_EVENT_WARNING 4  /* something a person should know: `text` */

#define LXSTATION_STATE_OPENING 0
#define LXSTATION_STATE_SEARCHING 1
#define LXSTATION_STATE_ACQUIRING 2    /* spectrum `index`, scan `scan` of `scans` */
#define LXSTATION_STATE_WAITING 3      /* for spectrum `index`'s time */
#define LXSTATION_STATE_RECONNECTING 4 /* the line failed (`text`); waiting for it */
#define LXSTATION_STATE_IDLE 5

typedef struct LXStationEvent {
    int32_t kind;
    int32_t state;
    int32_t index; /* the spectrum concerned (0: start-up or a lone spectrum) */
    int32_t scan;
    int32_t scans;
    int32_t attempt;
    int32_t status; /* an LXStatus */
    int32_t reserved;
    const LXStationSpectrum* spectrum; /* LXSTATION_EVENT_SPECTRUM: valid during the callback only */
    char text[LXSTATION_TEXT];
} LXStationEvent;

/* Receives a stream's events on the stream's own thread; it must not call
   the handle (but LXStationCancel). */
typedef void (*LXStationEventFn)(void* user, const LXStationEvent* event);

/*
 * Creates a handle with nothing open. Returns it, or null when out of
 * memory. Never blocks.
 */
LXSTATION_API LXStation* LXStationCreate(void);

/*
 * Stops a stream, closes the sensor and frees the handle. Null is ignored.
 * Blocks until a stream's thread has ended (about 50 ms after its cancel).
 */
LXSTATION_API void LXStationDestroy(LXStation* station);

/*
 * Opens the sensor on `port` (a path such as "/dev/ttyUSB0", a name under
 * /dev such as "ttyUSB0", or "COM3") at `baud` (921600 for the sensors),
 * 8N1, exclusively. `model` is LXSTATION_LX5 or LXSTATION_LX9, or
 * LXSTATION_ANY to find it by asking the LX5 queries, then the LX9 ones.
 * Closes what was open first.
 * Returns LX_OK, LX_PORT_MISSING, LX_PORT_BUSY, LX_PORT_FAILED; LX_NOT_FOUND
 * when nothing answered at all (the error text then says to check the
 * power); or the driver's status (LX_CHECKSUM, LX_TIMEOUT, ...) when
 * something answered but the start-up queries failed, each asked again
 * under the retry policy.
 * Blocks 0.5 s per model asked when nothing answers; with a device that
 * answers badly, up to (retries + 1) start-ups of the driver (an LX5's about
 * 3 s, an LX9's about 10 s).
 */
LXSTATION_API int32_t LXStationOpen(LXStation* station, const char* port, int32_t model, int32_t baud);

/*
 * Opens the sensor whose serial number is `serialNumber`, on whichever
 * port the system lists it answers (ports another program holds are
 * skipped, never taken). `model` as for LXStationOpen.
 * Returns LX_OK, LX_NOT_FOUND (the error text names the sensors found
 * instead), or what LXStationOpen returns for the port it is on.
 * Blocks 0.5 s per model asked for each port where nothing answers.
 */
LXSTATION_API int32_t LXStationOpenSerialNumber(LXStation* station, const char* serialNumber, int32_t model,
                                                int32_t baud);

/*
 * Opens the emulator in this process: an emulated sensor of `model`
 * (LXSTATION_LX5 or LXSTATION_LX9) behind a line paced as a serial port at
 * 921600 baud, so that exposures and transfers take their real time. No
 * port, no other program: works on every platform.
 * Returns LX_OK, LX_BAD_ARGUMENT for another model, or what the start-up
 * queries gave (they take a few milliseconds). Never prints.
 */
LXSTATION_API int32_t LXStationOpenEmulator(LXStation* station, int32_t model);

/*
 * The same with the emulator's options as lxsim takes them, separated by
 * blanks: "--model lx9 --seed 2 --stamp --fault-all 0.01", "--source lamp
 * --sample absorber:600:25:0.5", "--vanish-after 100 --return-after 2000"
 * (the model is LX5 unless --model says otherwise). `options` may be ""
 * but not NULL.
 * Returns LX_OK; LX_BAD_ARGUMENT for an option it does not know or a value
 * it refuses, with the reason in LXStationLastError ("emulator: unknown
 * option --x"); or what the start-up queries gave. A start-up query that a
 * fault spoils is made again as the retry policy says. Never prints.
 */
LXSTATION_API int32_t LXStationOpenEmulatorWith(LXStation* station, const char* options);

/*
 * Waiting for the sensor when opening (a port not plugged in yet, a sensor
 * still without power): with `waitMs` (1 to 86400000) LXStationOpen and
 * LXStationOpenSerialNumber try again every 200 ms, each try with the short
 * probe time-outs, until the sensor opens or no try would begin later than
 * `waitMs` after the call; 0 (as a handle starts) tries once. Each failed
 * try followed by another is a retry event (LXStationSetEventCallback) with
 * its reason. Another sensor than the serial number asked for
 * (LX_OTHER_SENSOR) and LXStationCancel end the wait at once. Out of time,
 * the open returns the last try's status, and its error text says
 * "no sensor opened on PORT within 10 s (51 tries): " and that try's reason.
 * Returns LX_OK or LX_BAD_ARGUMENT (another wait). Never blocks.
 */
LXSTATION_API int32_t LXStationSetOpenWait(LXStation* station, int32_t waitMs);

/* Closes the sensor and its port. Never blocks; safe when nothing is open. */
LXSTATION_API void LXStationClose(LXStation* station);

/*
 * What the open sensor is. Returns LX_OK, or LX_NO_SENSOR when none is
 * open (`info` untouched). Never talks to the device.
 */
LXSTATION_API int32_t LXStationGetInfo(LXStation* station, LXStationInfo* info);

/*
 * The wavelength of each pixel into wavelengths[0 .. min(pixels, capacity)),
 * from the coefficients the device sent: the one axis of every front end.
 * Returns the pixel count (which may exceed capacity), or LX_NO_SENSOR /
 * LX_BAD_ARGUMENT negated (-9, -10). Never talks to the device.
 */
LXSTATION_API int32_t LXStationGetWavelengths(LXStation* station, double* wavelengths, int32_t capacity);

/* The limits of `model` (LXSTATION_LX5 or LXSTATION_LX9). Returns LX_OK or
   LX_BAD_ARGUMENT. Needs no handle, never blocks. */
LXSTATION_API int32_t LXStationGetLimits(int32_t model, LXStationLimits* limits);

/*
 * Settings of the next spectra. Each returns LX_OK, or LX_BAD_ARGUMENT for
 * a value outside the open model's limits (the LX5's before one is open),
 * with the error text that every front end shows; the setting is then
 * unchanged. None talks to the device or blocks.
 */
LXSTATION_API int32_t LXStationSetExposure(LXStation* station, int32_t exposure);
LXSTATION_API int32_t LXStationSetAverage(LXStation* station, int32_t scans);
LXSTATION_API int32_t LXStationSetBoxcar(LXStation* station, int32_t halfWidth);
/* LXSTATION_COUNTS .. LXSTATION_REFLECTANCE; all but counts need a
   reference when a spectrum is acquired. */
LXSTATION_API int32_t LXStationSetMode(LXStation* station, int32_t mode);
/* Whole calls made again after a failure: 0 to 100 (3 unless set). */
LXSTATION_API int32_t LXStationSetRetries(LXStation* station, int32_t retries);
/* `enabled`: a line that fails is waited for, every 200 ms for at most
   `timeoutMs` (1000 to 86400000), and the same sensor taken up again. */
LXSTATION_API int32_t LXStationSetReconnect(LXStation* station, int32_t enabled, int32_t timeoutMs);

/*
 * The dark (subtracted from every spectrum) and the reference (of the
 * ratio modes). Take: a spectrum at the current exposure, averaging and
 * boxcar, in counts, without dark (blocks as LXStationAcquire). Save: the
 * one held, as the spectrum file of every front end: the header of every
 * file (device, model, serial number, exposure, scans per spectrum, ...),
 * then pixel,wavelength_nm,counts (LX_FILE when it cannot be written;
 * LX_BAD_ARGUMENT when none is held). Load: such a file, as lxcapture, lxview
 * (spectrum.csv in counts) and this call write it (blocks for the file
 * only). LX_FILE, with the reason in LXStationLastError, for anything else:
 * not a spectrum file, a time series, several spectra, another quantity
 * than counts ("dark.csv holds absorbance, not counts: ..."), another
 * sensor's ("dark.csv was taken with LX5 00099999, not with this LX5
 * 00012345"), another pixel count. Clear: none from now on. All need an
 * open sensor (LX_NO_SENSOR).
 */
LXSTATION_API int32_t LXStationTakeDark(LXStation* station);
LXSTATION_API int32_t LXStationLoadDark(LXStation* station, const char* path);
LXSTATION_API int32_t LXStationSaveDark(LXStation* station, const char* path);
LXSTATION_API int32_t LXStationClearDark(LXStation* station);
LXSTATION_API int32_t LXStationTakeReference(LXStation* station);
LXSTATION_API int32_t LXStationLoadReference(LXStation* station, const char* path);
LXSTATION_API int32_t LXStationSaveReference(LXStation* station, const char* path);
LXSTATION_API int32_t LXStationClearReference(LXStation* station);

/* A spectrum file as LXStationReadSpectrumFile reads it: the values and
   the identity its header gives. Texts are zero-terminated. */
typedef struct LXStationSpectrumFile {
    int32_t model;          /* LXSTATION_LX5 or LXSTATION_LX9; 0 when the file names no model (an older file) */
    int32_t pixels;         /* values read: 1 .. LXSTATION_MAX_PIXELS */
    int32_t exposure;       /* in exposureUnit */
    int32_t scans;          /* scans averaged into the spectrum; 0 when the file does not say */
    char name[100];         /* the sensor's name, "LX5" */
    char serialNumber[100]; /* "00012345"; "" when the file names none */
    char exposureUnit[32];  /* "device units" (LX5) or "ms" (LX9), as the file says */
    double wavelengths[LXSTATION_MAX_PIXELS]; /* nm, pixel k + 1 at element k, as the file gives them */
    double values[LXSTATION_MAX_PIXELS];      /* counts; elements from `pixels` on are 0 */
} LXStationSpectrumFile;

/*
 * Reads the spectrum file at `path` without a sensor: the one format of the
 * dark and the reference (LXStationSaveDark, lxcapture --save-dark, lxview's
 * spectrum.csv in counts, and lxcapture's CSV of one spectrum in counts):
 * the header of every file, then pixel,wavelength_nm,counts. `station` needs
 * nothing open; it only keeps the reason of a refusal. `file` is written
 * only on LX_OK. A file this call accepts is one LXStationLoadDark takes for
 * the sensor it names.
 * Returns LX_OK; LX_BAD_ARGUMENT (a null argument, a stream running); or
 * LX_FILE with the reason in LXStationLastError, the same sentences as a
 * dark or a reference refused: it cannot be read ("cannot read dark.csv: No
 * such file or directory"), it is not a spectrum file, a time series ("...
 * is a time series (a row per spectrum): ..."), several spectra ("... holds
 * 3 spectra: ..."), another quantity than counts ("... holds absorbance,
 * not counts: ..."), a row that is not the next pixel ("dark.csv: row 3 is
 * not pixel 3"), a pixel without a value, more pixels than
 * LXSTATION_MAX_PIXELS, or a model other than lx5 and lx9. Blocks for the
 * file only; never talks to a device.
 */
LXSTATION_API int32_t LXStationReadSpectrumFile(LXStation* station, const char* path, LXStationSpectrumFile* file);

/*
 * Dark and reference as a file's bytes in memory, for a program that keeps
 * no file of its own (an upload, a database). LoadDarkBytes reads `size`
 * bytes at `data` (0 .. 16 MiB) as LXStationLoadDark reads a file, with
 * the same checks and refusals (LX_FILE, the reason in LXStationLastError);
 * `name` (null: "the file") stands for the path in those reasons and in the
 * "# dark:" line of the files written with it, and is never opened.
 * SaveDarkBytes puts the file LXStationSaveDark writes (byte for byte) into
 * data[0 .. min(length, capacity)), no zero byte added, and returns its
 * length in bytes, which may exceed `capacity` (0 with null `data` asks for
 * the length); or -LX_NO_SENSOR, -LX_BAD_ARGUMENT (none held, null `data`
 * with a capacity). Need an open sensor; never block, never talk to the
 * device.
 */
LXSTATION_API int32_t LXStationLoadDarkBytes(LXStation* station, const char* data, int32_t size, const char* name);
LXSTATION_API int32_t LXStationSaveDarkBytes(LXStation* station, char* data, int32_t capacity);
LXSTATION_API int32_t LXStationLoadReferenceBytes(LXStation* station, const char* data, int32_t size, const char* name);
LXSTATION_API int32_t LXStationSaveReferenceBytes(LXStation* station, char* data, int32_t capacity);

/*
 * Acquires one spectrum into `spectrum`: the set number of scans at the set
 * exposure, averaged, smoothed, less the dark or as the ratio of the mode,
 * with its peaks. Each scan is a driver call asked again up to the retries
 * after a failure; a line gone is waited for when reconnecting is on.
 * Returns LX_OK; the driver's status of the last failure once the retries
 * are spent; LX_LINE_GONE, LX_OTHER_SENSOR (another sensor came back),
 * LX_CANCELLED, LX_NO_SENSOR, LX_BAD_ARGUMENT (a ratio mode without a
 * reference). `spectrum` is written only on LX_OK.
 * Blocks for the scans (each the exposure plus the transfer) and, after
 * failures, up to (retries + 1) driver calls per scan, plus the reconnect
 * time-out when reconnecting. After a spectrum that was cancelled or timed
 * out, the device still sends it when its exposure ends: the next scan
 * first reads and throws that away, until it is over (its exposure and
 * transfer past, or its bytes all in) and the line has been quiet for
 * 20 ms, and never more than 0.5 s past when it was due. So the call after
 * a cancel of a 3000 ms exposure 100 ms in also waits about 2.9 s.
 */
LXSTATION_API int32_t LXStationAcquire(LXStation* station, LXStationSpectrum* spectrum);

/*
 * Searches the exposure at which the highest sample lies at 95..100 % of
 * `percent` (1..100) % of full scale, then shortens it until a scan stays
 * below full scale; the result becomes the exposure setting and is written
 * to `*exposure`. Returns LX_OK or the failure (as LXStationAcquire;
 * LX_BAD_ARGUMENT when every exposure tried saturates).
 * Blocks for up to about 200 acquisitions of the drivers' search, each
 * asked again as LXStationAcquire's scans are.
 */
LXSTATION_API int32_t LXStationSearchExposure(LXStation* station, int32_t percent, int32_t* exposure);

/*
 * LX5: the shutter command; mode 0 blocks the light where the shutter is
 * wired, 1 lets it through. Returns LX_OK, LX_BAD_ARGUMENT (an LX9, another
 * mode) or the driver's failure. Blocks up to (retries + 1) times about 10 s
 * with a silent device.
 */
LXSTATION_API int32_t LXStationSetShutter(LXStation* station, int32_t mode);

/*
 * Asks the call running on `station` (a spectrum, an open, a search, a
 * reconnect wait, a stream) to end with LX_CANCELLED within about 50 ms.
 * Only sets atomic flags: safe from any thread and from a signal handler;
 * never blocks, never talks to the device. A cancel made while no call runs
 * affects no later call: each call that may block starts afresh. The
 * spectrum a cancel interrupts is drained by the next acquisition (see
 * LXStationAcquire for how long that may wait).
 * Returns LX_OK, or LX_BAD_ARGUMENT for a null handle.
 */
LXSTATION_API int32_t LXStationCancel(LXStation* station);

/*
 * The calibration as a file: the device's coefficients (64-bit) with the
 * model, name and serial number of the sensor and the date, as JSON
 *   {"model":"lx5","name":"LX5","serial_number":"00012345",
 *    "date":"2024-05-01T12:00:00Z","coefficients":[1.5e-09,-0.00011,1.345,338.6]}
 * Save writes the open sensor's to `path` (LX_FILE when it cannot; never
 * talks to the device). Write (LX5 only) reads `path` (any JSON spelling)
 * and writes its coefficients to the device only when the file names this
 * sensor's model and serial number (LX_OTHER_SENSOR otherwise, unless
 * `force`), after saving the calibration it replaces beside `path` as
 * calibration-SERIAL-previous-DATE.json (a counter added, never over a
 * file); then reads the coefficients back from the device and compares
 * them (LX_WRONG_REPLY when they differ). The error text names the backup.
 * Write blocks up to (retries + 1) times 10 s for the write and as long for
 * the read-back with a silent device.
 */
LXSTATION_API int32_t LXStationSaveCalibration(LXStation* station, const char* path);
LXSTATION_API int32_t LXStationWriteCalibration(LXStation* station, const char* path, int32_t force);

#define LXSTATION_MAX_LAMP_LINES 64 /* the most matched lines a lamp fit reports */
#define LXSTATION_LAMP_NOTE 64      /* room of a lamp line's note, zero byte included */

/* A listed line of the lamp matched to a peak of its spectrum. */
typedef struct LXStationLampLine {
    double listedNm;                /* the line's wavelength in the list (air) */
    double pixel;                   /* its peak's centre, a fractional pixel from 1 */
    double fittedNm;                /* the fitted calibration at that pixel */
    double residualNm;              /* fittedNm - listedNm */
    double height;                  /* the peak's counts above the spectrum's baseline */
    int32_t used;                   /* 1: in the fit; 0: reported only, `note` says why */
    char note[LXSTATION_LAMP_NOTE]; /* "saturated", "blend with 579.066 nm"; "" when used */
} LXStationLampLine;

/* The calibration from a line lamp (LXStationLampCalibrate). */
typedef struct LXStationLampFit {
    int32_t accepted;            /* 1: the fit holds; 0: refused, `reason` says why */
    char reason[LXSTATION_TEXT]; /* "only 4 lines can be fitted (...); a third-order fit needs at least 5" */
    double coefficients[4];      /* the fit, a0 (cubic term) .. a3; the previous ones when there is none */
    double previous[4];          /* the sensor's calibration the fit started from */
    double rmsNm;                /* sqrt of the mean squared residual of the lines used */
    double worstNm;              /* the largest |residual| of a line used */
    int32_t peaks;               /* peaks found in the spectrum */
    int32_t listed;              /* listed lines within the sensor's range */
    int32_t used;                /* lines in the fit */
    int32_t lineCount;           /* entries of `lines`: the matched lines by pixel, at most LXSTATION_MAX_LAMP_LINES */
    LXStationLampLine lines[LXSTATION_MAX_LAMP_LINES];
} LXStationLampFit;

/*
 * The wavelength calibration from a line lamp in front of the open sensor:
 * one spectrum at the present settings (exposure, averaged scans), its lines
 * found (saturated ones reported, not fitted), matched to the lamp's list
 * and the third-order polynomial fitted through them.
 * `lamp`: "hg", "ar", "ne" or several joined with commas (the lists built
 * in, data/lamps), or the path of a list of lines (nm in air and an optional
 * relative intensity per line, '#' comments).
 * `maxResidualNm` (every line within it of the fit, 0: 0.25), `maxRmsNm`
 * (0: 0.1) and `searchNm` (how far the present calibration may be off, 0:
 * 10) bound the fit; it is refused with fewer than 5 lines.
 * `fittedPath` (NULL or "": none): when the fit is accepted, it is written
 * there as a calibration file of this sensor, for LXStationWriteCalibration
 * (the only way it reaches the sensor).
 * Returns LX_OK when the spectrum was taken and judged: `out->accepted`
 * says whether the fit holds. LX_FILE (the list or `fittedPath`),
 * LX_BAD_ARGUMENT, LX_NO_SENSOR, or the spectrum's failure. Blocks as
 * LXStationAcquire does.
 */
LXSTATION_API int32_t LXStationLampCalibrate(LXStation* station, const char* lamp, double maxResidualNm,
                                             double maxRmsNm, double searchNm, const char* fittedPath,
                                             LXStationLampFit* out);

/*
 * Starts a series on the handle's own thread: up to `count` spectra (at
 * least 1), one every `intervalS` seconds (0: at once), none starting later
 * than `durationS` after the first (0: no limit), each written as it comes
 * to `seriesCsvPath` (a CSV row per spectrum) and `jsonlPath` (JSON Lines)
 * when given (null or "" for none). A spectrum given up once its retries
 * are spent is a gap in both files and the series goes on, unless
 * `stopOnFailure`. Every event goes to `callback` (not null) on the
 * stream's thread; the last one is LXSTATION_STATE_IDLE.
 * Returns LX_OK; LX_NO_SENSOR; LX_BAD_ARGUMENT (a stream runs, a bad
 * argument); LX_FILE (a file cannot be written). Never blocks.
 */
LXSTATION_API int32_t LXStationStreamStart(LXStation* station, int32_t count, double intervalS, double durationS,
                                           int32_t stopOnFailure, const char* seriesCsvPath, const char* jsonlPath,
                                           LXStationEventFn callback, void* user);

/*
 * Stops the stream (its series files end with a partial line) and waits for
 * its thread; returns LX_OK (also when none ran) and the stream's outcome
 * in LXStationLastError. Blocks about 50 ms, plus the callback's time. A
 * caller waiting in LXStationStreamNext on another thread is woken with the
 * events kept and the last one.
 */
LXSTATION_API int32_t LXStationStreamStop(LXStation* station);

/* 1 while a stream runs (it has not ended by itself), 0 otherwise. */
LXSTATION_API int32_t LXStationStreamRunning(LXStation* station);

/*
 * How the last stream on `station` ended, kept apart from the last error:
 * no later call changes it (other calls, a failed one, LXStationStreamStop,
 * LXStationClose), only the next stream started, which clears it. So it may
 * be read at any time after the stream, however many calls came between.
 * Returns the status that LXStationStreamStop leaves in LXStationLastError:
 * LX_OK when the stream ran to its end or was stopped or cancelled (also
 * while one runs, and when none has run); the status of the failure that
 * ended it (LX_TIMEOUT, LX_LINE_GONE, LX_OTHER_SENSOR, ..., a spectrum given
 * up with stopOnFailure); LX_FILE when a series file could not be written;
 * or LX_BAD_ARGUMENT for a null handle. The reason goes into
 * text[0 .. capacity) zero-terminated (cut to fit; "" for LX_OK): "no reply
 * (3 requests in 20.0 s)". `text` may be null with capacity 0. Never
 * blocks, never talks to the device.
 */
LXSTATION_API int32_t LXStationStreamOutcome(LXStation* station, char* text, int32_t capacity);

/* Kinds of event as bits of a mask: 1 << LXSTATION_EVENT_RETRY, ... */
#define LXSTATION_EVENTS_ALL 0x1F

/*
 * The stream without a callback: the caller takes the events, one at a
 * time, on a thread of its own (an interpreter's, a UI's), waiting in
 * LXStationStreamNext, while the stream's thread acquires.
 *
 * LXStationStreamBegin starts the same series as LXStationStreamStart
 * (the same arguments but the callback, the same returns; never blocks) and
 * keeps its events of the kinds whose bit (1 << kind) is set in `kinds`
 * (LXSTATION_EVENTS_ALL for every kind; the states cost a hand-over each,
 * a few per spectrum) for LXStationStreamNext; the last event
 * (LXSTATION_STATE_IDLE) is kept always.
 *
 * The queue: the handle keeps at most LXSTATION_STREAM_QUEUE events (the
 * one the caller holds included), in memory allocated once per handle
 * (about 54 KB an event, a spectrum's record with it). When the caller is
 * slower than the spectra come, the stream waits for room before it hands
 * over its next event, and so before its next spectrum: the caller's pace
 * sets the stream's, no spectrum is lost and none is kept beyond the queue
 * (the series files and their times show the slower pace). Once the stream
 * is to end (LXStationCancel, LXStationStreamStop) it no longer waits: an
 * event that finds the queue full then is dropped (the series files still
 * have its spectrum); the last event always has its place.
 */
#define LXSTATION_STREAM_QUEUE 8

LXSTATION_API int32_t LXStationStreamBegin(LXStation* station, int32_t count, double intervalS, double durationS,
                                           int32_t stopOnFailure, const char* seriesCsvPath, const char* jsonlPath,
                                           int32_t kinds);

/*
 * The next event of the stream LXStationStreamBegin started, into `*event`,
 * waiting up to `timeoutMs` (0 .. 86400000; 0 only looks) for one. A
 * spectrum's `event->spectrum` points into the handle and stays valid until
 * the next LXStationStreamNext or LXStationStreamBegin on it, or its
 * LXStationDestroy; LXStationStreamStop leaves it valid.
 * Returns LX_OK with the event; LX_TIMEOUT when none came within
 * `timeoutMs`; LX_BAD_ARGUMENT for a null pointer, a time-out outside its
 * range, no stream begun on the handle (or one started with a callback), or
 * once the last event (LXSTATION_STATE_IDLE) has been taken. Leaves
 * LXStationLastError as it is (the stream's outcome is there after
 * LXStationStreamStop).
 * Blocks up to `timeoutMs`. A cancel or an LXStationStreamStop from another
 * thread (or a cancel from a signal handler) ends the stream within about
 * 50 ms: a caller waiting here then gets the events kept before and the
 * last one. One thread at a time takes events; LXStationCancel,
 * LXStationStreamStop and LXStationStreamRunning may be called from others
 * meanwhile.
 */
LXSTATION_API int32_t LXStationStreamNext(LXStation* station, LXStationEvent* event, int32_t timeoutMs);

/*
 * Events of the calls made on `station` outside a stream (an open, a
 * spectrum, a dark, a search...): a retry with its reason, a line lost and
 * back (a gap), the states, as a stream reports them, go to `callback` on
 * the thread that made the call, while it runs, those of the kinds whose
 * bit (1 << kind) is set in `kinds` (LXSTATION_EVENTS_ALL for every kind).
 * Null (or kinds 0) stops them. A stream's events go to the stream's
 * callback instead. The callback must not call the handle (but
 * LXStationCancel).
 * Returns LX_OK, or LX_BAD_ARGUMENT (null handle, a stream running).
 * Never blocks, never talks to the device.
 */
LXSTATION_API int32_t LXStationSetEventCallback(LXStation* station, LXStationEventFn callback, void* user,
                                                int32_t kinds);

/*
 * Corrections, axes and bands.
 *
 * The order of a spectrum's values: less the dark, then corrected for the
 * sensor's nonlinearity, then (in counts) divided by its response into
 * relative irradiance; the ratio modes correct the sample and the
 * reference alike before dividing. The values of LXStationSpectrum stay per
 * pixel in that order; the output axis (wavelength, wavenumber or Raman
 * shift, optionally resampled onto a grid) and the bands are what the
 * series files and the files below are written on, and what
 * LXStationPresent and LXStationGetBandValues give. None of these setters
 * talks to the device; each returns LX_OK, LX_BAD_ARGUMENT with the reason
 * in LXStationLastError, LX_NO_SENSOR or LX_FILE as it says.
 */

/* Axes of LXStationSetAxis (lxspectra's LXS_AXIS_*). */
#define LXSTATION_AXIS_WAVELENGTH 1  /* nm */
#define LXSTATION_AXIS_WAVENUMBER 2  /* cm^-1: 1e7 / nm */
#define LXSTATION_AXIS_RAMAN_SHIFT 3 /* cm^-1 from the laser line: 1e7 / laser nm - 1e7 / nm */

#define LXSTATION_MAX_BANDS 64

/* One band: from start to stop in the axis's units (either order); its
   integral (trapezoidal, the axis running upwards) or, with `mean`, its
   mean. */
typedef struct LXStationBand {
    double start;
    double stop;
    int32_t mean;     /* 0: the integral; 1: the mean */
    int32_t reserved; /* 0 */
} LXStationBand;

/* The axis; `laserNm` (> 0) for the Raman shift only, 0 otherwise. */
LXSTATION_API int32_t LXStationSetAxis(LXStation* station, int32_t axis, double laserNm);
/* A grid start:stop:step in the axis's units (at most 100000 points; step 0:
   none, the points are the pixels): linear interpolation, no
   extrapolation (a point outside the sensor's range is NaN). */
LXSTATION_API int32_t LXStationSetGrid(LXStation* station, double start, double stop, double step);
/* `count` (0 .. LXSTATION_MAX_BANDS) bands; 0 for none. */
LXSTATION_API int32_t LXStationSetBands(LXStation* station, const LXStationBand* bands, int32_t count);

/*
 * The values of `spectrum` (one of this handle's) on the output axis: its
 * points into points[0 .. min(n, capacity)) and the values into values[..]
 * (either may be null), n the number of points (the pixels, or the grid's).
 * Returns n, or -LX_BAD_ARGUMENT. Only reads the settings: may be called
 * from the stream's callback. Never blocks.
 */
LXSTATION_API int32_t LXStationPresent(LXStation* station, const LXStationSpectrum* spectrum, double* points,
                                       double* values, int32_t capacity);
/* Each band's integral or mean of `spectrum` into out[0 .. min(bands,
   capacity)) (NaN for a band that reaches outside the sensor's range or
   holds a missing value). Returns the number of bands, or -LX_BAD_ARGUMENT.
   As LXStationPresent, may be called from the callback. */
LXSTATION_API int32_t LXStationGetBandValues(LXStation* station, const LXStationSpectrum* spectrum, double* out,
                                             int32_t capacity);

/*
 * The nonlinearity coefficients and the response, from their files
 * (docs/api.md; LX_FILE when unreadable or not of the format,
 * LX_OTHER_SENSOR when the file names another sensor); null or "" for none
 * from now on. Need an open sensor. A response file made at other
 * wavelengths is interpolated onto the sensor's.
 */
LXSTATION_API int32_t LXStationLoadNonlinearity(LXStation* station, const char* path);
LXSTATION_API int32_t LXStationLoadResponse(LXStation* station, const char* path);
/*
 * Takes a spectrum of a lamp now (at the current settings, less the dark,
 * corrected for nonlinearity when set) and saves the sensor's response to
 * `path`: against a black body at `temperatureK` kelvin, or, when
 * `lampPath` is given (not null or ""), against the lamp's certified values
 * in that file (lines of "nm,value"). The response is not set: load it.
 * Refused (LX_BAD_ARGUMENT, with the reason) when most pixels would get no
 * response; a lamp spectrum with narrow lines, which no smooth lamp has, is
 * taken with a warning event (LXStationSetEventCallback) naming them.
 * Blocks as LXStationAcquire.
 */
LXSTATION_API int32_t LXStationSaveResponse(LXStation* station, const char* path, double temperatureK,
                                            const char* lampPath);

/*
 * The files other programs read, with the sensor's identity and settings
 * (and the corrections and the output axis) as their metadata.
 * LXStationWriteSpectrumFile writes one spectrum: `values` per pixel
 * (`count` the sensor's pixels: LXStationSpectrum's values, or the caller's
 * own processing of them) whose first scan began at `utcMs` (ms since
 * 1970 UTC), on the output axis, as JCAMP-DX 5.01 or SPC.
 * LXStationHdf5Open/Append/Gap/Close write a series as HDF5 in the NeXus
 * layout, flushed after every call, so that the file is readable when the
 * program is ended at any moment. LXStationSetSeriesHdf5 names the HDF5
 * file of the next LXStationStreamStart (null or "": none).
 * Each returns LX_OK, LX_NO_SENSOR, LX_BAD_ARGUMENT (a count other than the
 * pixels, an unknown format, no HDF5 file open) or LX_FILE (with the
 * reason; a build without HDF5 refuses every HDF5 file this way). Block for
 * the file only.
 */
#define LXSTATION_FILE_JCAMP 1
#define LXSTATION_FILE_SPC 2
LXSTATION_API int32_t LXStationWriteSpectrumFile(LXStation* station, int32_t format, const char* path,
                                                 const double* values, int32_t count, int64_t utcMs);
LXSTATION_API int32_t LXStationHdf5Open(LXStation* station, const char* path);
LXSTATION_API int32_t LXStationHdf5Append(LXStation* station, const double* values, int32_t count, int64_t utcMs);
/* A spectrum given up at `utcMs` for `reason`. */
LXSTATION_API int32_t LXStationHdf5Gap(LXStation* station, int64_t utcMs, const char* reason);
LXSTATION_API int32_t LXStationHdf5Close(LXStation* station);
LXSTATION_API int32_t LXStationSetSeriesHdf5(LXStation* station, const char* path);

/*
 * The status of the last call on `station` that failed (LX_OK when the last
 * one succeeded) and, into text[0 .. capacity) zero-terminated (cut to fit),
 * what went wrong, for instance "no reply (3 requests in 20.0 s)". `text`
 * may be null with capacity 0. Never blocks.
 */
LXSTATION_API int32_t LXStationLastError(LXStation* station, char* text, int32_t capacity);

/* A one-line text for `status`, as LXStatusText gives it; static, never null. */
LXSTATION_API const char* LXStationStatusText(int32_t status);

/* The version: major << 16 | minor << 8 | patch (lx_version.h). */
LXSTATION_API int32_t LXStationGetVersion(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LXSTATION_H */
