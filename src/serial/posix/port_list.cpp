#include "serial/posix/port_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "serial/backend.h"
#include "serial/port_name.h"

namespace serial {
namespace {

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return {};
    return resolved;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Name of the thing a sysfs link such as `driver` or `subsystem` points to.
std::string LinkTargetName(const std::string& link) {
    const std::string target = RealPath(link);
    return target.empty() ? std::string() : BaseName(target);
}

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// First of `dir` and its next few parents that holds `file`; empty if none.
std::string FindUpwards(std::string dir, const char* file, int levels = 3) {
    for (int i = 0; i <= levels && !dir.empty(); ++i, dir = Parent(dir)) {
        if (::access((dir + "/" + file).c_str(), R_OK) == 0) return dir;
    }
    return {};
}

// A legacy 8250 port exists in hardware when its UART type is known.
bool UartPresent(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    const bool known = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return known;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& ttyClassDir, const std::string& devDir) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(ttyClassDir.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end(), PortNameLess);

    std::vector<SerialPortInfo> ports;
    for (const std::string& name : names) {
        // Virtual consoles, pseudo-terminals and the like have no device.
        std::string hw = RealPath(ttyClassDir + "/" + name + "/device");
        if (hw.empty()) continue;
        // Newer kernels put serial-core port and controller devices between
        // the tty and the hardware; the hardware is what tells us anything.
        for (int i = 0; i < 3 && LinkTargetName(hw + "/subsystem") == "serial-base"; ++i) hw = Parent(hw);
        const std::string driver = LinkTargetName(hw + "/driver");
        const std::string node = devDir + "/" + name;
        if (driver == "serial8250" && !UartPresent(node)) continue;

        std::string description, hardwareId;
        if (const std::string usb = FindUpwards(hw, "idVendor"); !usb.empty()) {
            description = ReadLine(usb + "/product");
            hardwareId = "USB VID:PID=" + ReadLine(usb + "/idVendor") + ":" + ReadLine(usb + "/idProduct");
            const std::string serialNumber = ReadLine(usb + "/serial");
            if (!serialNumber.empty()) hardwareId += " SER=" + serialNumber;
        } else {
            hardwareId = ReadLine(hw + "/modalias");
            if (hardwareId.empty()) hardwareId = ReadLine(hw + "/id");  // PNP devices
        }
        if (description.empty()) description = driver.empty() ? name : driver;

        ports.push_back(MakePortInfo(node, description, hardwareId));
    }
    return ports;
}

std::vector<SerialPortInfo> ListPlatformPorts() { return ListSerialPorts("/sys/class/tty", "/dev"); }

}  // namespace serial
