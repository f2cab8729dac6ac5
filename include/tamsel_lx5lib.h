/*
 * tamsel_lx5lib: driver for the LX5 spectral sensor on a serial line.
 *
 * The library never opens a port. The host registers a write and a read
 * function (LX5Set_Serial_FUN); every export then talks to the device through
 * them, on the caller's thread. All state is module-wide: call the exports
 * from one thread at a time.
 *
 * Diagnostics (frame dumps, warnings, initialisation and search lines) are
 * written to standard output.
 *
 * Time bounds below assume a read function that returns promptly (within a
 * few milliseconds) when nothing has arrived.
 */
#ifndef TAMSEL_LX5LIB_H
#define TAMSEL_LX5LIB_H

#include "lx_sensor_types.h"

#ifdef TAMSEL_LX5LIB_BUILD
#define TAMSEL_LX5_API LX_EXPORT
#else
#define TAMSEL_LX5_API LX_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Registers the host's write and read functions, replacing any earlier ones.
 * Null functions are stored as given: nothing is then sent, or nothing read.
 * Returns nothing; sends nothing and prints nothing.
 */
TAMSEL_LX5_API void LX5Set_Serial_FUN(SerialWriteFn write, SerialReadFn read);

/*
 * Creates a new sensor object (replacing any earlier one) and asks the
 * device for its identity ("name-serial"), pixel count and calibration.
 * Prints "LX5SensorInit", the frame dumps, the identity text and the line of
 * coefficients. Without registered functions it sends nothing.
 * Returns 1 when all three queries succeeded, 0 otherwise; a failed query
 * leaves its fields empty or zero. Each query waits at most about 1 s.
 */
TAMSEL_LX5_API int32_t LX5SensorInit(void);

/*
 * Returns the device information read by the last LX5SensorInit, by value.
 * Before the first LX5SensorInit it returns an all-zero record.
 * Never talks to the device, never prints.
 */
TAMSEL_LX5_API SensorInfo LX5Get_SensorInfo(void);

/*
 * Writes wavelength calibration coefficients to the device: prints the first
 * four values, then sends the first `count` elements of `a` as big-endian
 * 64-bit floats. `a` must hold at least four elements (and `count`); the
 * caller's array is left unchanged. The record of LX5Get_SensorInfo is not
 * changed until the next LX5SensorInit.
 * Returns 1 when the device acknowledged the write, 0 otherwise. A `count`
 * outside 0..124 or a null `a` is refused: nothing printed or sent, result 0.
 * Blocks up to about 10 s (ten attempts of 1 s) when the device is silent.
 */
TAMSEL_LX5_API int32_t LX5SetWeaveLenthCoeff(double* a, int32_t count);

/*
 * Copies the four wavelength calibration coefficients a0..a3 that the last
 * LX5SensorInit read from the device into `a`, exactly as the device sent
 * them (64-bit; the record of LX5Get_SensorInfo holds them narrowed to
 * 32-bit floats). Passing them to LX5SetWeaveLenthCoeff writes the device's
 * calibration back byte for byte.
 * Returns 1 when they were copied; 0, with `a` untouched, before the first
 * LX5SensorInit, when the last LX5SensorInit could not read them, or when
 * `a` is null. Never talks to the device, never prints.
 */
TAMSEL_LX5_API int32_t LX5GetCoefficients(double a[4]);

/*
 * Acquires one spectrum at `exposure` (device units, sent only when it
 * differs from the last exposure sent) and copies its samples, 16-bit, low
 * byte first as the device sends them, into `buffer`.
 * Returns the number of samples written: the device's pixel count, limited
 * to 0..2048. Returns 0 and leaves `buffer` untouched when the spectrum
 * could not be acquired, before LX5SensorInit, or when `buffer` is null.
 * `buffer` must hold the pixel count of LX5Get_SensorInfo in samples.
 * Blocks for the exposure plus the transfer; with a silent device up to ten
 * attempts of (2 * exposure + 2000) ms, plus up to 10 s for the exposure.
 */
TAMSEL_LX5_API int32_t LX5GetData(uint16_t* buffer, int32_t exposure);

/*
 * Searches for an exposure at which the spectrum's highest sample lies
 * between 95 % and 100 % of `percent` % of full scale. Prints one line per
 * adjusted acquisition ("now Shutter is :...  maxvalue is :...").
 * Returns the exposure found (12..10000; 10000 or 12 when the search ran out
 * of range or of iterations), or 0 when no sensor object exists or an
 * acquisition failed. At most 202 acquisitions.
 */
TAMSEL_LX5_API int32_t LX5OptSnenser(int32_t percent);

/*
 * Sends the shutter command for `mode` 0 or 1 (payload 0x01); any other mode,
 * or no sensor object yet, sends nothing. Returns nothing; a failure shows
 * only in the diagnostics. Blocks up to about 10 s with a silent device.
 */
TAMSEL_LX5_API void LX5SetShutterOpen(int32_t mode);

/*
 * Sensor handles: several sensors in one process.
 *
 * Each handle has its own buffers, sensor object and host functions, so
 * different handles may be used from different threads at once; one handle
 * must be used by one thread at a time. The functions below behave exactly
 * as the module-wide exports above of the same name without "Ex", on the
 * handle's own state. A null handle does nothing and returns 0 (an all-zero
 * record for LX5Get_SensorInfoEx).
 */
typedef struct LX5Sensor LX5Sensor;

/*
 * Creates a sensor handle that talks through `write` and `read`, each called
 * with `user`. Sends nothing. Returns the handle, or null when out of memory.
 */
TAMSEL_LX5_API LX5Sensor* LX5CreateSensor(LXSerialWriteExFn write, LXSerialReadExFn read, void* user);

/* Releases a handle and everything it holds. Null is ignored. */
TAMSEL_LX5_API void LX5DestroySensor(LX5Sensor* sensor);

/*
 * Sends the handle's diagnostic text to `sink` (called with `user`) instead
 * of standard output; a null sink restores standard output.
 */
TAMSEL_LX5_API void LX5SetDiagnosticSink(LX5Sensor* sensor, LXDiagnosticSinkFn sink, void* user);

TAMSEL_LX5_API int32_t LX5SensorInitEx(LX5Sensor* sensor);
TAMSEL_LX5_API SensorInfo LX5Get_SensorInfoEx(LX5Sensor* sensor);
TAMSEL_LX5_API int32_t LX5SetWeaveLenthCoeffEx(LX5Sensor* sensor, const double* a, int32_t count);
TAMSEL_LX5_API int32_t LX5GetCoefficientsEx(LX5Sensor* sensor, double a[4]);
TAMSEL_LX5_API int32_t LX5GetDataEx(LX5Sensor* sensor, uint16_t* buffer, int32_t exposure);
TAMSEL_LX5_API int32_t LX5OptSnenserEx(LX5Sensor* sensor, int32_t percent);
/* As LX5SetShutterOpen; returns 1 when the device acknowledged the command,
   0 otherwise (and for a mode other than 0 or 1). */
TAMSEL_LX5_API int32_t LX5SetShutterOpenEx(LX5Sensor* sensor, int32_t mode);

/*
 * Line gone and cancel (handles only). A handle's write or read function may
 * return a negative value to say that its line is gone: the running call
 * then ends at once, with no further attempt, wait or request, returns its
 * failure result, and LX5GetLastError reports LX_LINE_GONE. (The
 * module-wide functions of tamsel_lx5lib keep counting a negative read as 0
 * bytes.)
 *
 * LX5CancelEx asks the call running on `sensor` to end: it returns its
 * failure result within about 50 ms (every wait of the library polls for
 * the request at least every 10 ms) and LX5GetLastError reports
 * LX_CANCELLED. It only sets an atomic flag on the handle: safe from any
 * thread and from a signal handler, never blocks, never talks to the
 * device, never prints. The request is forgotten when the next call on the
 * handle starts, so a cancel made while no call runs affects no call.
 * The library cannot interrupt a host read or write function that itself
 * blocks: those must return within a few milliseconds for the 50 ms to hold.
 * Returns 1 when the request was made, 0 for a null `sensor`.
 */
TAMSEL_LX5_API int32_t LX5CancelEx(LX5Sensor* sensor);

/*
 * Why the last call on `sensor` failed: an LXStatus value (LXStatusText
 * describes it), LX_OK when it succeeded. A null `sensor` stands for the
 * module-wide state of the exports without "Ex". The calls that set it:
 * LX5SensorInit, LX5SetWeaveLenthCoeff, LX5GetData, LX5OptSnenser,
 * LX5SetShutterOpen and their "Ex" forms (a call on a null handle sets
 * nothing). Each sets it to the first failure met during the call, for
 * instance LX_TIMEOUT when the device stayed silent, LX_NO_SENSOR before
 * LX5SensorInit, LX_BAD_ARGUMENT for a refused argument. A call that
 * succeeds sets LX_OK even when an earlier step in it was retried. A call
 * ended by LX5CancelEx reports LX_CANCELLED, one ended by a handle's host
 * function returning a negative value LX_LINE_GONE, whatever else failed
 * before in it. Before any of those calls: LX_OK.
 * Never talks to the device, never prints, changes nothing.
 */
TAMSEL_LX5_API int32_t LX5GetLastError(LX5Sensor* sensor);

/*
 * The version of this library: major << 16 | minor << 8 | patch, the numbers
 * of lx_version.h (LXSENSORS_VERSION_NUMBER holds the same encoding at
 * compile time). Never talks to the device, never prints.
 */
TAMSEL_LX5_API int32_t LX5GetVersion(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAMSEL_LX5LIB_H */
