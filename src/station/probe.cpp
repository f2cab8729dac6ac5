/*
 * Lists the machine's serial ports, probes one port for a sensor, and words the result as one line
 * of text. Probe opens the port through SerialLine and stops at once when the open is refused, so
 * nothing is written to a port that is busy or missing. Otherwise it hands the line to Identify
 * with no retries and the caller's cancel test. The outcome is sorted into Found, Garbled or
 * Failed, or left at the default Silent when nothing answered, and ProbeLine gives each kind its
 * own wording.
 */
#include "station/probe.h"

#include <cstring>

#include "station/identify.h"
#include "station/identity.h"
#include "station/line.h"
#include "serial/serial_port.h"

namespace lxstation {

std::vector<ListedPort> ListPorts() {
    std::vector<ListedPort> ports;
    // Each SerialPortInfo field is a fixed char array; strnlen bounded by its size stops the copy
    // at the array's end even when a name fills it with no terminator.
    for (const serial::SerialPortInfo& info : serial::CSerialPortInfo::availablePortInfos())
        ports.push_back({std::string(info.portName, strnlen(info.portName, sizeof info.portName)),
                         std::string(info.description, strnlen(info.description, sizeof info.description)),
                         std::string(info.hardwareId, strnlen(info.hardwareId, sizeof info.hardwareId))});
    return ports;
}

std::string ListLine(const ListedPort& port) {
    std::string line = port.port + "  " + port.description;
    // A port with no hardware id gets no trailing separator, so its line has only two columns.
    if (!port.hardwareId.empty()) line += "  " + port.hardwareId;
    return line;
}

ProbeResult Probe(const std::string& port, int baud, const Model* only, const std::function<bool()>& cancelled) {
    ProbeResult result;
    SerialLine line;
    // Busy and Failed return before any query is sent; for Failed, ProbeLine shows the message
    // Open wrote into the result.
    switch (line.Open(port, baud, result.message)) {
        case OpenResult::Ok:
            break;
        case OpenResult::Busy:
            result.kind = ProbeResult::Kind::Busy;
            return result;
        case OpenResult::Missing:
        case OpenResult::Failed:
            result.kind = ProbeResult::Kind::Failed;
            return result;
    }
    // The same cancel test goes to the line and to Identify, so both the waits on the port and the
    // steps between queries can end the probe.
    line.shouldStop = cancelled;
    IdentifyOptions options;
    options.modelGiven = only != nullptr;
    if (only != nullptr) options.model = *only;
    // A probe asks once: the retries are for a sensor known to be there.
    options.retries = 0;
    options.cancelled = cancelled;
    const Identified found = Identify(line, options);
    if (found.sensor) {
        const SensorIdentity who = IdentityOf(found.info);
        result.kind = ProbeResult::Kind::Found;
        result.model = found.model;
        result.name = who.name;
        result.serialNumber = who.serialNumber;
        result.pixels = who.pixels;
    } else if (!found.failure.nothingAnswered) {
        result.kind = found.failure.status == LX_LINE_GONE ? ProbeResult::Kind::Failed : ProbeResult::Kind::Garbled;
        result.message = found.failure.reason;
    }
    // Only a successful Open reaches here, so the line is closed on every path that opened it.
    line.Close();
    return result;
}

std::string ProbeLine(const std::string& port, const ProbeResult& result) {
    switch (result.kind) {
        case ProbeResult::Kind::Found: {
            // Any model other than Lx9 is shown as LX5.
            std::string line = port + ": " + (result.model == Model::Lx9 ? "LX9 " : "LX5 ") + result.name;
            if (!result.serialNumber.empty()) line += " " + result.serialNumber;
            return line;
        }
        case ProbeResult::Kind::Busy:
            return port + ": in use by another program, skipped";
        case ProbeResult::Kind::Failed:
            return port + ": " + result.message;
        case ProbeResult::Kind::Garbled:
            return port + ": something answers, but not as an LX5 or LX9: " + result.message;
        case ProbeResult::Kind::Silent:
            break;
    }
    // Silent ends here, together with any kind the switch does not return for.
    return port + ": no LX5 or LX9 answered";
}

}  // namespace lxstation
