/* A minimal raw serial port for the installed-tree programs: open, 8N1 at
   921600, non-blocking reads that wait a few milliseconds for data. */
#ifndef LX_INSTALL_TEST_PORT_H
#define LX_INSTALL_TEST_PORT_H

#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <termios.h>
#include <unistd.h>

/* Holds the one open port that every function below uses; it stays -1 until port_open runs, so
   port_open must come before any read or write. */
static int port_fd = -1;

static int port_open(const char* path) {
    struct termios t;
    /* O_NONBLOCK makes write and read return at once, so port_write and port_read do their waiting
       in poll instead. */
    port_fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port_fd < 0 || tcgetattr(port_fd, &t) != 0) return -1;
    cfmakeraw(&t);
    cfsetispeed(&t, B921600);
    cfsetospeed(&t, B921600);
    /* Returns tcsetattr's result, 0 on success; a failed open or tcgetattr returns -1 before the
       line settings are touched. */
    return tcsetattr(port_fd, TCSANOW, &t);
}

static int64_t port_write(void* user, const uint8_t* data, uint64_t length) {
    uint64_t done = 0;
    (void)user;
    /* Writes until every byte is out; a short or refused write waits up to 1 s for room, and a
       second without room returns -1 even if some bytes were already written. */
    while (done < length) {
        ssize_t n = write(port_fd, data + done, length - done);
        if (n > 0)
            done += (uint64_t)n;
        else {
            struct pollfd p = {port_fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return -1;
        }
    }
    return (int64_t)done;
}

static int64_t port_read(void* user, uint8_t* buffer, uint64_t capacity) {
    struct pollfd p = {port_fd, POLLIN, 0};
    ssize_t n;
    (void)user;
    /* Waits at most 5 ms; no data, a poll error and a failed read all give 0, which the library
       takes as nothing arrived yet. */
    if (poll(&p, 1, 5) <= 0) return 0;
    n = read(port_fd, buffer, capacity);
    return n > 0 ? n : 0;
}

/* Adapters for the module-wide interface, whose host functions take no user pointer; both pass a
   null user, which port_write and port_read ignore. */
static int64_t port_write_plain(const uint8_t* data, uint64_t length) { return port_write(0, data, length); }
static int64_t port_read_plain(uint8_t* buffer, uint64_t capacity) { return port_read(0, buffer, capacity); }

#endif
