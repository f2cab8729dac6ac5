// Finding sensors: the machine's serial ports, and which sensor answers on a
// port. Probing writes the sensors' identity queries to the port at the
// given rate; a port another program holds is skipped, never taken.
#pragma once

#include <string>
#include <vector>

#include "lxcapture/options.h"

namespace lxcapture {

struct ListedPort {
    std::string port;         // /dev/ttyUSB0
    std::string description;  // the product name, or the driver
    std::string hardwareId;   // USB VID:PID=0403:6001 SER=A1B2C3, or the bus's id
};

// The serial ports the system knows, in name order.
std::vector<ListedPort> ListPorts();

// "PORT  DESCRIPTION  HARDWARE-ID" (columns separated by two blanks).
std::string ListLine(const ListedPort& port);

struct ProbeResult {
    enum class Kind { Found, Busy, Silent, Failed } kind = Kind::Silent;
    Model model = Model::Lx5;
    std::string name, serialNumber;
    std::string message;  // why not, for Failed
};

// Asks `port` for an LX5 identity, then for an LX9 serial number. With
// nothing answering this takes the drivers' initial deadlines: about 3 s
// for the LX5 and 4 s for the LX9.
ProbeResult Probe(const std::string& port, int baud);

// "PORT: LX5 LX5 00012345", "PORT: in use by another program, skipped", ...
std::string ProbeLine(const std::string& port, const ProbeResult& result);

}  // namespace lxcapture
