/*
 * Finds sensors by opening each listed serial port as an LX5 and then as an LX9, keeping the first
 * model whose sensor initialises. A port that cannot be opened is logged as skipped and no further
 * model is tried on it; a port where neither model answers is logged once. `never` stays false and
 * is passed wherever the open takes a flag.
 */
#include "lxview/probe.h"

#include <atomic>

#include "lxview/port_sensor.h"
#include "serial/serial_port.h"

namespace lxview {

std::vector<Found> Probe(int baud, const std::function<void(const std::string&)>& log) {
    std::vector<Found> found;
    const std::atomic<bool> never{false};
    for (const serial::SerialPortInfo& info : serial::CSerialPortInfo::availablePortInfos()) {
        const std::string port = info.portName;
        bool answered = false;
        bool skipped = false;
        for (lxcapture::Model model : {lxcapture::Model::Lx5, lxcapture::Model::Lx9}) {
            std::string why;
            auto sensor = OpenPortSensor(port, model, baud, never, why);
            if (!sensor) {
                log(port + ": skipped (" + why + ")");
                skipped = true;
                break;
            }
            if (sensor->Init()) {
                log(port + ": " + lxcapture::ModelName(model));
                found.push_back({port, model});
                answered = true;
                break;
            }
        }
        if (!answered && !skipped) log(port + ": no sensor answers");
    }
    return found;
}

}  // namespace lxview
