/*
 * lx9lib: driver for the LX9 spectral sensor, a Modbus RTU register device
 * (slave 1) on a serial line.
 *
 * The library never opens a port. The host registers a write and a read
 * function (Set_Serial_FUN); every export then talks to the device through
 * them, on the caller's thread. All state is module-wide: call the exports
 * from one thread at a time.
 *
 * Every reply is checked (slave address, function code, checksum; a write
 * must be echoed unchanged). A reply is given up when no byte of it has
 * arrived for 1 s, and in any case when it is not complete 2 s plus 1 ms per
 * byte after the request (after the exposure for a spectrum), so that stray
 * bytes cannot hold a call; a Modbus exception reply fails the exchange at
 * once. Whatever the line brings, an exchange therefore ends within about
 * 2.4 s (a register read or write) or the exposure plus 11.1 s (the spectrum
 * read, whose block may announce up to 8973 bytes; 6.2 s for a block of
 * 2048 samples).
 * Before a request the input already waiting is read and dropped (at most
 * about 20 ms) whenever some may be there: before the first exchange, after
 * a second or more without one, and for 10 s after an exchange that went
 * wrong; after a reply that fails its checks the exchange waits
 * until the line has been quiet for 2 ms (a Modbus inter-frame gap, at most
 * about 100 ms), so that the rest of a spoiled or late reply is never taken
 * for the next one.
 *
 * Diagnostics (the initialisation lines and the exposure-search lines) are
 * written to standard output.
 *
 * Time bounds below assume a read function that returns promptly (within a
 * few milliseconds) when nothing has arrived.
 */
#ifndef LX9LIB_H
#define LX9LIB_H

#include "lx_sensor_types.h"

#ifdef LX9LIB_BUILD
#define LX9_API LX_EXPORT
#else
#define LX9_API LX_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Registers the host's write and read functions, replacing any earlier ones.
 * Null functions are stored as given: without a write function requests are
 * not sent; without a read function every exchange fails at once.
 * Returns nothing; sends nothing and prints nothing.
 */
LX9_API void Set_Serial_FUN(SerialWriteFn write, SerialReadFn read);

/*
 * Creates a new sensor object (replacing any earlier one) and reads the
 * device's serial number, name (4 characters each) and wavelength
 * calibration, then writes 1 to its "init done" register.
 * Prints "LX9SensorInit", the serial number on its own line and the line of
 * coefficients ("a0:352  a1:..."); a failed read prints nothing for its part.
 * Without registered functions it sends nothing and prints only the first line.
 * Returns 1 when every exchange succeeded, 0 otherwise; a failed exchange
 * leaves its fields empty or zero. Pixel count 2048 and full scale 65535 are
 * fixed once the device was queried.
 * Blocks up to about 1 s per exchange (four) with a silent device, at most
 * about 2.4 s per exchange whatever arrives.
 */
LX9_API int32_t LX9SensorInit(void);

/*
 * Returns the device information read by the last LX9SensorInit, by value.
 * Before the first LX9SensorInit it returns an all-zero record.
 * Never talks to the device, never prints.
 */
LX9_API SensorInfo Get_SensorInfo(void);

/* Kept for existing hosts: returns 100. Does nothing else. */
LX9_API int32_t abs1(void);

/*
 * Kept for existing hosts: prints "hello  world sdfsdf12131321321313132"
 * and "dsdf", each on its own line, and returns 5, the length of the second
 * line. Never talks to the device.
 */
LX9_API int32_t test(void);

/*
 * Acquires one spectrum at `exposure` (device units, 0..65535; also the time
 * in ms the library waits before reading the spectrum) and copies its
 * samples, in host order, into `buffer`. The exposure is written to the
 * device only when it differs from the last one the device confirmed.
 * Returns the number of samples written, 2048 (4096 bytes). Returns 0, sends
 * nothing and leaves `buffer` untouched before LX9SensorInit, for a null
 * `buffer` or an exposure outside 0..65535; returns 0 and leaves `buffer`
 * untouched when the exposure write or the spectrum read failed.
 * Prints nothing. Blocks for the exposure plus the transfer; with a silent
 * device up to about 1 s for the exposure write plus the exposure plus 1 s;
 * whatever arrives, at most about 2.4 s for the write plus the exposure plus
 * 11.1 s.
 */
LX9_API int32_t LX9GetData(uint16_t* buffer, int32_t exposure);

/*
 * Searches for an exposure at which the spectrum's highest sample lies
 * between 95 % and 100 % of `percent` % of full scale (a target beyond the
 * 32-bit range is clamped to it), starting at 10. Prints one line per
 * adjusted acquisition ("now Shutter is :...  maxvalue is :...").
 * Returns the exposure found (0..20000; 20000 when the search ran out of
 * range or of iterations, or met a spectrum of zeros), or 0 when no sensor
 * object exists or an acquisition failed. At most 202 acquisitions, each
 * waiting its own exposure in ms.
 */
LX9_API int32_t LX9OptSnenser(int32_t percent);

/*
 * Sensor handles: several sensors in one process.
 *
 * Each handle has its own buffers, sensor object and host functions, so
 * different handles may be used from different threads at once; one handle
 * must be used by one thread at a time. The functions below behave exactly
 * as the module-wide exports above of the same name without "Ex", on the
 * handle's own state. A null handle does nothing and returns 0 (an all-zero
 * record for Get_SensorInfoEx).
 */
typedef struct LX9Sensor LX9Sensor;

/*
 * Creates a sensor handle that talks through `write` and `read`, each called
 * with `user`. Sends nothing. Returns the handle, or null when out of memory.
 */
LX9_API LX9Sensor* LX9CreateSensor(LXSerialWriteExFn write, LXSerialReadExFn read, void* user);

/* Releases a handle and everything it holds. Null is ignored. */
LX9_API void LX9DestroySensor(LX9Sensor* sensor);

/*
 * Sends the handle's diagnostic text to `sink` (called with `user`) instead
 * of standard output; a null sink restores standard output.
 */
LX9_API void LX9SetDiagnosticSink(LX9Sensor* sensor, LXDiagnosticSinkFn sink, void* user);

LX9_API int32_t LX9SensorInitEx(LX9Sensor* sensor);
LX9_API SensorInfo Get_SensorInfoEx(LX9Sensor* sensor);
LX9_API int32_t LX9GetDataEx(LX9Sensor* sensor, uint16_t* buffer, int32_t exposure);
LX9_API int32_t LX9OptSnenserEx(LX9Sensor* sensor, int32_t percent);

/*
 * Line gone and cancel (handles only). A handle's write or read function may
 * return a negative value to say that its line is gone: the running call
 * then ends at once, with no further attempt, wait or request, returns its
 * failure result, and LX9GetLastError reports LX_LINE_GONE. (The
 * module-wide functions of lx9lib keep counting a negative read as 0
 * bytes.)
 *
 * LX9CancelEx asks the call running on `sensor` to end: it returns its
 * failure result within about 50 ms (every wait of the library polls for
 * the request at least every 10 ms) and LX9GetLastError reports
 * LX_CANCELLED. It only sets an atomic flag on the handle: safe from any
 * thread and from a signal handler, never blocks, never talks to the
 * device, never prints. The request is forgotten when the next call on the
 * handle starts, so a cancel made while no call runs affects no call.
 * The library cannot interrupt a host read or write function that itself
 * blocks: those must return within a few milliseconds for the 50 ms to hold.
 * Returns 1 when the request was made, 0 for a null `sensor`.
 */
LX9_API int32_t LX9CancelEx(LX9Sensor* sensor);

/*
 * Why the last call on `sensor` failed: an LXStatus value (LXStatusText
 * describes it), LX_OK when it succeeded. A null `sensor` stands for the
 * module-wide state of the exports without "Ex". The calls that set it:
 * LX9SensorInit, LX9GetData, LX9OptSnenser and their "Ex" forms (a call on a
 * null handle sets nothing). Each sets it to the first failure met during
 * the call, for instance LX_TIMEOUT when the device stayed silent,
 * LX_DEVICE_EXCEPTION when it answered with an exception, LX_NO_SENSOR
 * before LX9SensorInit, LX_BAD_ARGUMENT for an exposure outside 0..65535.
 * A call ended by LX9CancelEx reports LX_CANCELLED, one ended by a handle's
 * host function returning a negative value LX_LINE_GONE, whatever else
 * failed before in it. Before any of those calls: LX_OK.
 * Never talks to the device, never prints, changes nothing.
 */
LX9_API int32_t LX9GetLastError(LX9Sensor* sensor);

/*
 * The version of this library: major << 16 | minor << 8 | patch, the numbers
 * of lx_version.h (LXSENSORS_VERSION_NUMBER holds the same encoding at
 * compile time). Never talks to the device, never prints.
 */
LX9_API int32_t LX9GetVersion(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LX9LIB_H */
