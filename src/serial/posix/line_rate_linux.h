// The kernel's arbitrary-rate interface (struct termios2 with BOTHER), kept in
// its own translation unit: the kernel's termios definitions clash with the C
// library's <termios.h>, so nothing here may see both.
#pragma once

namespace serial {
namespace linux_rate {

// Sets input and output rate of the open tty `fd` to `rate` bits per second,
// leaving every other setting as it is. False (errno set) when the kernel
// refuses.
bool SetArbitraryRate(int fd, unsigned rate);

// The output rate the tty `fd` is set to, in bits per second, whether it was
// set through a B constant or an arbitrary value; -1 (errno set) on failure.
long ReadOutputRate(int fd);

}  // namespace linux_rate
}  // namespace serial
