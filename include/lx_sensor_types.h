/*
 * Types shared by the LX5 and LX9 driver libraries: the host's serial
 * functions, the device-information record, and the export macros.
 *
 * Both libraries call the host's functions synchronously, on the caller's
 * thread, from inside whichever export is running.
 */
#ifndef LX_SENSOR_TYPES_H
#define LX_SENSOR_TYPES_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define LX_EXPORT __declspec(dllexport)
#define LX_IMPORT __declspec(dllimport)
#else
#define LX_EXPORT __attribute__((visibility("default")))
#define LX_IMPORT
#endif

/* Functions that the driver libraries, lxports and lxspectra export, with
   the same behaviour. */
#if defined(TAMSEL_LX5LIB_BUILD) || defined(LX9LIB_BUILD) || defined(LXPORTS_BUILD) || defined(LXSPECTRA_BUILD)
#define LX_SHARED_API LX_EXPORT
#else
#define LX_SHARED_API LX_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes `length` bytes at `data` to the serial line.
 * The libraries pass their transmit buffer and the frame length and ignore
 * the result (a failed write shows up as a missing reply).
 */
typedef int64_t (*SerialWriteFn)(const uint8_t* data, uint64_t length);

/*
 * Places at most `capacity` bytes that have arrived at `buffer` and returns
 * how many it placed, 0 when none were waiting. It may wait briefly for the
 * first byte; it should not wait long, as the libraries keep their own
 * deadlines and call it again at once. A negative result is taken as 0 bytes,
 * a result above `capacity` as `capacity`.
 */
typedef int64_t (*SerialReadFn)(uint8_t* buffer, uint64_t capacity);

/*
 * The same two functions for a sensor handle: each receives the user pointer
 * given when the handle was created, so one host function can serve several
 * ports.
 */
typedef int64_t (*LXSerialWriteExFn)(void* user, const uint8_t* data, uint64_t length);
typedef int64_t (*LXSerialReadExFn)(void* user, uint8_t* buffer, uint64_t capacity);

/*
 * Receives a sensor handle's diagnostic text (frame dumps, warnings,
 * initialisation and search lines) in call order, in pieces that are not
 * zero-terminated; each piece ends where a line ends. Without a sink the text
 * goes to standard output.
 */
typedef void (*LXDiagnosticSinkFn)(void* user, const char* text, size_t length);

/* The earlier names of the three types above, kept for existing hosts. */
typedef LXSerialWriteExFn SerialWriteExFn;
typedef LXSerialReadExFn SerialReadExFn;
typedef LXDiagnosticSinkFn DiagnosticSinkFn;

/*
 * Why the last call on a sensor failed, as LX5GetLastError and
 * LX9GetLastError report it (and why the last port listing failed, as
 * LXPortsGetLastError reports it); lxspectra's functions return its
 * negative when they refuse their arguments. LXStatusText gives a one-line
 * description. The values are fixed: new reasons are only ever added at the
 * end.
 */
typedef enum LXStatus {
    LX_OK = 0,               /* the call succeeded */
    LX_TIMEOUT = 1,          /* no (whole) reply within the time limit */
    LX_CHECKSUM = 2,         /* a reply failed its checksum */
    LX_WRONG_REPLY = 3,      /* a reply to another command, from another address, or an echo that differs */
    LX_BUSY = 4,             /* the device kept answering that it is busy */
    LX_OVERSIZED = 5,        /* a reply announced more bytes than the buffer holds */
    LX_DEVICE_EXCEPTION = 6, /* the device answered with an exception reply */
    LX_LINE_GONE = 7,        /* no serial functions registered, or a host function returned a negative result */
    LX_CANCELLED = 8,        /* the host cancelled the call */
    LX_NO_SENSOR = 9,        /* no sensor object yet: initialise first */
    LX_BAD_ARGUMENT = 10,    /* an argument was refused before anything was sent */
    LX_NO_MEMORY = 11,       /* the call could not get the memory it needs */
    /* Reasons of the acquisition layer (lxstation.h), which opens ports and files itself. */
    LX_PORT_MISSING = 12, /* no such serial port */
    LX_PORT_BUSY = 13,    /* the serial port is in use by another program */
    LX_PORT_FAILED = 14,  /* the serial port cannot be opened (not a serial port, no permission) */
    LX_NOT_FOUND = 15,    /* no sensor answered, or none of the model or serial number asked for */
    LX_OTHER_SENSOR = 16, /* another sensor answered than the one expected */
    LX_FILE = 17          /* a file cannot be read or written, or is not of its kind */
} LXStatus;

/*
 * Returns a one-line English description of `status` (an LXStatus value),
 * for instance "no reply within the time limit"; "unknown status" for any
 * other value. The text is static: never null, never to be freed.
 * The driver libraries, lxports and lxspectra export it with the same
 * texts, so a host that links several gets the same answer from any. Never
 * talks to a device, never prints.
 */
LX_SHARED_API const char* LXStatusText(int32_t status);

/*
 * Device information, 228 bytes, returned by value by LX5Get_SensorInfo and
 * Get_SensorInfo. Texts end with a zero byte; bytes after it, `reserved`
 * and the three bytes after `reserved` carry no defined content.
 * Wavelength of pixel i (counted from 1): a[0]*i^3 + a[1]*i^2 + a[2]*i + a[3].
 */
typedef struct SensorInfo {
    char SensorName[100];   /* offset   0 */
    int32_t maxValue;       /* offset 100: full-scale sample value */
    int32_t bandnumber;     /* offset 104: pixel count */
    char serialnumber[100]; /* offset 108 */
    float a[4];             /* offset 208: a0..a3 */
    uint8_t reserved;       /* offset 224 */
} SensorInfo;

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define LX_STATIC_ASSERT static_assert
#else
#define LX_STATIC_ASSERT _Static_assert
#endif
LX_STATIC_ASSERT(sizeof(SensorInfo) == 228, "SensorInfo is 228 bytes");
LX_STATIC_ASSERT(offsetof(SensorInfo, SensorName) == 0, "SensorName at 0");
LX_STATIC_ASSERT(offsetof(SensorInfo, maxValue) == 100, "maxValue at 100");
LX_STATIC_ASSERT(offsetof(SensorInfo, bandnumber) == 104, "bandnumber at 104");
LX_STATIC_ASSERT(offsetof(SensorInfo, serialnumber) == 108, "serialnumber at 108");
LX_STATIC_ASSERT(offsetof(SensorInfo, a) == 208, "a at 208");
LX_STATIC_ASSERT(offsetof(SensorInfo, reserved) == 224, "reserved at 224");
#undef LX_STATIC_ASSERT

#endif /* LX_SENSOR_TYPES_H */
