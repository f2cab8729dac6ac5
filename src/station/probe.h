// Finding sensors: the machine's serial ports, and which sensor answers on a
// port. Probing writes the sensors' identity queries to the port at the
// given rate; a port another program holds is skipped, never taken.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "station/model.h"

namespace lxstation {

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
    // Garbled: something answered, but the queries failed (another device,
    // another line rate).
    enum class Kind { Found, Busy, Silent, Failed, Garbled } kind = Kind::Silent;
    Model model = Model::Lx5;
    std::string name, serialNumber;
    int pixels = 0;
    std::string message;  // why not, for Failed and Garbled
};

// Asks `port` for an LX5 identity, then for an LX9 serial number (only for
// `*only` when given). A port where nothing answers is passed over within
// PROBE_ANSWER_MS per model (identify.h); `cancelled`, asked as the
// queries run, ends the probe at once.
ProbeResult Probe(const std::string& port, int baud, const Model* only = nullptr,
                  const std::function<bool()>& cancelled = nullptr);

// "PORT: LX5 LX5 00012345", "PORT: in use by another program, skipped", ...
std::string ProbeLine(const std::string& port, const ProbeResult& result);

}  // namespace lxstation
