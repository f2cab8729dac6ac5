// Port enumeration from the kernel's device tree, split out so that tests can
// point it at a tree of their own.
#pragma once

#include <string>
#include <vector>

#include "serial/port_name.h"
#include "serial/serial_port.h"

namespace serial {

// The ttys listed under `ttyClassDir` (normally /sys/class/tty) that sit on a
// device, with their nodes under `devDir` (normally /dev), in PortNameLess
// order. Legacy 8250 platform ports are kept only when their node reports a
// UART type: the kernel creates them whether or not the hardware exists.
std::vector<SerialPortInfo> ListSerialPorts(const std::string& ttyClassDir, const std::string& devDir);

}  // namespace serial
