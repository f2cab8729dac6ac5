/* Preloaded into file_samples by h5py_test.py: kills the process with
 * SIGKILL at the Nth write to a file whose name ends in ".h5" (LX_KILL_AT=N),
 * before that write, or (LX_KILL_TORN set) after the part of it that lies
 * before its first page boundary, so that the test can leave a series in
 * every state a kill can leave it in, instead of wherever a timer happens to
 * land. Linux copies a write into the file's pages one page after the other
 * and lets a fatal signal end it only between two, so a killed write is
 * torn at a page boundary or not at all. Only the positioned writes and write()
 * are watched: they are what HDF5's default file driver uses. LX_KILL_LOG
 * set prints each watched write to standard error. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static long writes = 0;

/* The page size of the machines the test runs on. */
enum { PAGE_BYTES = 4096 };

static int IsSeriesFile(int fd) {
    char link[64];
    char target[1024];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 3) return 0;
    target[n] = '\0';
    return strcmp(target + n - 3, ".h5") == 0;
}

typedef ssize_t (*PositionedWrite)(int, const void*, size_t, off_t);
typedef ssize_t (*PlainWrite)(int, const void*, size_t);

/* Counts a write to the series; at the chosen one writes its first page's
 * part (or nothing) and dies. */
static void BeforeWrite(int fd, const void* data, size_t size, off_t offset, PositionedWrite positioned,
                        PlainWrite plain) {
    if (fd <= 2 || !IsSeriesFile(fd)) return;
    ++writes;
    if (getenv("LX_KILL_LOG") != NULL) {
        char line[96];
        int length = snprintf(line, sizeof line, "write %ld at %lld, %zu bytes\n", writes, (long long)offset, size);
        if (length > 0) plain(2, line, (size_t)length);
    }
    const char* at = getenv("LX_KILL_AT");
    if (at == NULL || writes != atol(at)) return;
    const off_t boundary = (offset / PAGE_BYTES + 1) * PAGE_BYTES;
    if (getenv("LX_KILL_TORN") != NULL && positioned != NULL && offset >= 0 && offset + (off_t)size > boundary) {
        positioned(fd, data, (size_t)(boundary - offset), offset);
    }
    kill(getpid(), SIGKILL);
}

/* The next definition of `name`, as a function pointer (copied, since ISO C
 * has no conversion from dlsym's object pointer). */
static void Next(const char* name, void* function, size_t size) {
    void* symbol = dlsym(RTLD_NEXT, name);
    memcpy(function, &symbol, size);
}

static PlainWrite RealWrite(void) {
    static PlainWrite real;
    if (real == NULL) Next("write", &real, sizeof real);
    return real;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    static PositionedWrite real;
    if (real == NULL) Next("pwrite", &real, sizeof real);
    BeforeWrite(fd, data, size, offset, real, RealWrite());
    return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    static PositionedWrite real;
    if (real == NULL) Next("pwrite64", &real, sizeof real);
    BeforeWrite(fd, data, size, offset, real, RealWrite());
    return real(fd, data, size, offset);
}

ssize_t write(int fd, const void* data, size_t size) {
    BeforeWrite(fd, data, size, -1, NULL, RealWrite());
    return RealWrite()(fd, data, size);
}
