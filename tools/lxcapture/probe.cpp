/*
 * Lists the serial ports and asks one port which sensor answers, and turns each result into a line
 * of text. Probe opens the port once through SerialLine and tries LX5, then LX9, on that same open
 * line, keeping the first model whose Init succeeds. If neither answers, the result's kind keeps
 * its initial value. ListLine and ProbeLine format what ListPorts and Probe return.
 */
#include "lxcapture/probe.h"

#include <cstring>

#include "lxcapture/device.h"
#include "serial/serial_port.h"

namespace lxcapture {

std::vector<ListedPort> ListPorts() {
    std::vector<ListedPort> ports;
    // strnlen caps each copy at the fixed array's size, so a name that fills the whole array with
    // no terminator is cut at the array's end.
    for (const serial::SerialPortInfo& info : serial::CSerialPortInfo::availablePortInfos())
        ports.push_back({std::string(info.portName, strnlen(info.portName, sizeof info.portName)),
                         std::string(info.description, strnlen(info.description, sizeof info.description)),
                         std::string(info.hardwareId, strnlen(info.hardwareId, sizeof info.hardwareId))});
    return ports;
}

std::string ListLine(const ListedPort& port) {
    std::string line = port.port + "  " + port.description;
    if (!port.hardwareId.empty()) line += "  " + port.hardwareId;
    return line;
}

ProbeResult Probe(const std::string& port, int baud) {
    ProbeResult result;
    SerialLine line;
    // Open writes its error text into result.message, which ProbeLine shows for a Failed result.
    switch (line.Open(port, baud, result.message)) {
        case SerialLine::OpenResult::Ok:
            break;
        case SerialLine::OpenResult::Busy:
            result.kind = ProbeResult::Kind::Busy;
            return result;
        case SerialLine::OpenResult::Missing:
        case SerialLine::OpenResult::Failed:
            result.kind = ProbeResult::Kind::Failed;
            return result;
    }
    // The order decides ties: a device that would pass both Inits is reported as LX5.
    for (const Model model : {Model::Lx5, Model::Lx9}) {
        const std::unique_ptr<Sensor> sensor = Sensor::Create(model, line, nullptr);
        if (!sensor->Init()) continue;
        const SensorInfo info = sensor->Info();
        result.kind = ProbeResult::Kind::Found;
        result.model = model;
        result.name = std::string(info.SensorName, strnlen(info.SensorName, sizeof info.SensorName));
        result.serialNumber = std::string(info.serialnumber, strnlen(info.serialnumber, sizeof info.serialnumber));
        break;
    }
    // The line is closed on every path past a successful open, including after a sensor is found.
    line.Close();
    return result;
}

std::string ProbeLine(const std::string& port, const ProbeResult& result) {
    switch (result.kind) {
        case ProbeResult::Kind::Found: {
            std::string line = port + ": " + (result.model == Model::Lx9 ? "LX9 " : "LX5 ") + result.name;
            if (!result.serialNumber.empty()) line += " " + result.serialNumber;
            return line;
        }
        case ProbeResult::Kind::Busy:
            return port + ": in use by another program, skipped";
        case ProbeResult::Kind::Failed:
            return port + ": " + result.message;
        // Silent, and any kind not matched above, falls through to the line after the switch.
        case ProbeResult::Kind::Silent:
            break;
    }
    return port + ": no LX5 or LX9 answered";
}

}  // namespace lxcapture
