/*
 * lxports: the serial ports of the machine, as the LX tools list them.
 *
 * One list of ports for every program: the same listing that lxcapture
 * --list prints, for callers that are not C++ (the Python package, say).
 * On Linux these are the device nodes of the ttys that sit on a device
 * (/dev/ttyUSB0, /dev/ttyACM0, legacy ports only where a UART answers);
 * on Windows the COM names the serial drivers register and those of the
 * DOS device namespace.
 *
 * Listing never opens a port for reading or writing and never sends a
 * byte; on Linux a legacy 8250 port's node is opened for a status query
 * and closed again. Every function may be called from any thread.
 *
 * Failures follow the drivers' convention: the result says whether the
 * call was done, and why it was not is an LXStatus asked for separately
 * (LXPortsGetLastError, with its text from LXStatusText).
 */
#ifndef LXPORTS_H
#define LXPORTS_H

#include "lx_sensor_types.h"

#ifdef LXPORTS_BUILD
#define LXPORTS_API LX_EXPORT
#else
#define LXPORTS_API LX_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One port. Every text is zero-terminated; texts the system does not know
   are empty. */
typedef struct LXPortInfo {
    char portName[256];    /* what a program opens: "/dev/ttyUSB0", "COM3" */
    char description[256]; /* the product name, or the driver's name */
    char hardwareId[256];  /* "USB VID:PID=0403:6001 SER=A1B2C3", or the bus's id */
} LXPortInfo;

/*
 * Lists the machine's serial ports, in name order (ttyS2 before ttyS10,
 * COM3 before COM24), into ports[0 .. min(found, capacity)).
 * Returns the number of ports found, which may be more than `capacity`:
 * call again with room for that many (the list may change in between).
 * `ports` may be NULL when `capacity` is 0, to count them.
 * Returns 0 and writes nothing when it fails; LXPortsGetLastError then says
 * why: LX_BAD_ARGUMENT for a negative capacity or NULL ports with a
 * positive capacity, LX_NO_MEMORY when the list did not fit in memory. A
 * machine without serial ports also gives 0, with LX_OK. The result is
 * never negative.
 * Never writes past ports[capacity - 1]; blocks only as long as the system
 * takes to answer (milliseconds). Prints nothing.
 */
LXPORTS_API int32_t LXPortsList(LXPortInfo* ports, int32_t capacity);

/*
 * Why the calling thread's last LXPortsList failed: an LXStatus value
 * (LXStatusText describes it), LX_OK when it succeeded, and before the
 * thread's first LXPortsList. Each thread has its own, so a listing on
 * another thread never changes it.
 * Never blocks, never prints, changes nothing.
 */
LXPORTS_API int32_t LXPortsGetLastError(void);

/*
 * The version of this library, as LX5GetVersion and LX9GetVersion return
 * theirs: major << 16 | minor << 8 | patch (see lx_version.h).
 */
LXPORTS_API int32_t LXPortsGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* LXPORTS_H */
