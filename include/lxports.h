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

/* Results besides counts. */
#define LXP_ERR_ARGUMENT (-1) /* negative capacity, or no buffer where one is needed */
#define LXP_ERR_SYSTEM (-2)   /* the system's listing failed (out of memory) */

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
 * Returns LXP_ERR_ARGUMENT (negative capacity, or NULL ports with a
 * positive capacity) or LXP_ERR_SYSTEM, and then writes nothing.
 * Never writes past ports[capacity - 1]; blocks only as long as the system
 * takes to answer (milliseconds).
 */
LXPORTS_API int32_t LXPortsList(LXPortInfo* ports, int32_t capacity);

/*
 * The version of this library, as LX5GetVersion and LX9GetVersion return
 * theirs: major << 16 | minor << 8 | patch (see lx_version.h).
 */
LXPORTS_API int32_t LXPortsGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* LXPORTS_H */
