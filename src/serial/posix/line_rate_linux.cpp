// Only kernel headers here: <asm/termbits.h> defines its own struct termios.
#include "serial/posix/line_rate_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace serial {
namespace linux_rate {

bool SetArbitraryRate(int fd, unsigned rate) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = rate;
    tio.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

long ReadOutputRate(int fd) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
    return static_cast<long>(tio.c_ospeed);
}

}  // namespace linux_rate
}  // namespace serial
