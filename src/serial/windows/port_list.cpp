// The machine's COM ports: the names the serial drivers register under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, together with the COM names of the DOS
// device namespace (ports of drivers that do not register, links made by
// hand), each once, in PortNameLess order.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "serial/backend.h"
#include "serial/port_name.h"

namespace serial {
namespace {

// "COM" followed by a number from 1 up.
bool IsComName(const std::string& name) {
    // Lengths 4 to 6 allow COM1 through COM999. A leading zero rejects "COM0" and "COM01", and
    // "com3" passes because the letters are compared after toupper.
    if (name.size() < 4 || name.size() > 6) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
    if (name[3] == '0') return false;
    return std::all_of(name.begin() + 3, name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// COM name -> the kernel device behind it (\Device\Serial0, ...).
void FromRegistry(std::map<std::string, std::string>& ports) {
    HKEY key = nullptr;
    // Without the key, for instance when no driver has registered a port, the map is left as it
    // was.
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameSize = sizeof name;
        BYTE value[256];
        // One byte is held back for the terminator set below, since a registry string may be
        // stored without one.
        DWORD valueSize = sizeof value - 1;
        DWORD type = 0;
        const LONG r = ::RegEnumValueA(key, i, name, &nameSize, nullptr, &type, value, &valueSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        value[valueSize] = 0;
        const std::string com(reinterpret_cast<const char*>(value));
        // The key is the upper-case COM name and the value is the registry value's name; a
        // repeated COM name keeps the last entry.
        if (IsComName(com)) ports[Upper(com)] = std::string(name, nameSize);
    }
    ::RegCloseKey(key);
}

void FromDosDevices(std::map<std::string, std::string>& ports) {
    std::vector<char> names(1 << 16);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = ::QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (n > 0) {
            for (const char* p = names.data(); p < names.data() + n && *p != '\0';
                 p += std::char_traits<char>::length(p) + 1) {
                const std::string name = Upper(p);
                // Names already found in the registry keep their registry entry.
                if (!IsComName(name) || ports.count(name) != 0) continue;
                char target[512] = {};
                // The link's target, or an empty text when the lookup fails.
                ports[name] = ::QueryDosDeviceA(name.c_str(), target, sizeof target) > 0 ? target : "";
            }
            return;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;
        // The buffer grows fourfold, from 64 KiB up to 4 MiB over four attempts, after which only
        // the registry's ports remain.
        names.resize(names.size() * 4);
    }
}

}  // namespace

std::vector<SerialPortInfo> ListPlatformPorts() {
    std::map<std::string, std::string> found;
    FromRegistry(found);
    FromDosDevices(found);
    std::vector<std::string> names;
    for (const auto& entry : found) names.push_back(entry.first);
    // The map's plain string order is replaced by PortNameLess order.
    std::sort(names.begin(), names.end(), PortNameLess);
    std::vector<SerialPortInfo> ports;
    // No hardware id is gathered here, so it stays empty.
    for (const std::string& name : names) ports.push_back(MakePortInfo(name, found[name], ""));
    return ports;
}

}  // namespace serial
