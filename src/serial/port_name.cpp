/*
 * Turns a user's port name into the path to open, and orders port names with digit runs compared
 * by value; both are stateless string functions.
 */
#include "serial/port_name.h"

#include <cctype>

namespace serial {

std::string ResolvePortPath(const std::string& name) {
    if (name.empty()) return name;
#ifdef _WIN32
    if (name.rfind("\\\\", 0) == 0) return name;
    return "\\\\.\\" + name;
#else
    if (name.find('/') != std::string::npos) return name;
    return "/dev/" + name;
#endif
}

bool PortNameLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        // Both positions start a digit run, so the whole runs compare as numbers: for "ttyS2"
        // against "ttyS10", run 2 has one digit and run 10 has two, so the length check returns
        // true.
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Compare by value: strip leading zeros, then length, then digits.
            std::size_t zi = i, zj = j;
            while (zi + 1 < ei && a[zi] == '0') ++zi;
            while (zj + 1 < ej && b[zj] == '0') ++zj;
            if (ei - zi != ej - zj) return ei - zi < ej - zj;
            const int c = a.compare(zi, ei - zi, b, zj, ej - zj);
            if (c != 0) return c < 0;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name is used up, so a name that is a prefix of the other sorts first.
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    // Names equal by value, such as "COM01" and "COM1", fall back to plain comparison, which puts
    // "COM01" first since '0' < '1'.
    return a < b;
}
}  // namespace serial
