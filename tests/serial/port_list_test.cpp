// Enumeration over a device tree laid out like the kernel's, in a temporary
// directory.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/posix/port_list.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh tree under /tmp with class/tty, dev and driver and bus directories; List
// points the enumerator at its class/tty and dev, so Dev gives the names that listed ports are
// expected to carry, and TearDown removes the whole tree.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so the pattern must be a writable array, and root_
        // takes the name it made.
        char pattern[] = "/tmp/lx-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "class/tty");
        fs::create_directories(root_ / "dev");
        fs::create_directories(root_ / "drivers/serial");
        fs::create_directories(root_ / "drivers/serial8250");
        fs::create_directories(root_ / "drivers/ftdi_sio");
        fs::create_directories(root_ / "bus/serial-base");
    }
    void TearDown() override { fs::remove_all(root_); }

    // A tty class entry; with `device` it links to that device directory.
    void Tty(const std::string& name, const std::string& device = "") {
        fs::create_directories(root_ / "class/tty" / name);
        // Without `device`, the entry has no device link, as with tty1 and ptmx below, which are
        // expected to be left out.
        if (!device.empty()) {
            fs::create_directories(root_ / device);
            fs::create_directory_symlink(root_ / device, root_ / "class/tty" / name / "device");
        }
    }
    // `from` becomes a symlink to `to`, both under root_; the parent of `from` must already exist,
    // and Tty creates it in these tests.
    void Link(const std::string& from, const std::string& to) {
        fs::create_directory_symlink(root_ / to, root_ / from);
    }
    // The text is written with a trailing newline; the expected values below carry none, so the
    // enumerator's reading drops it.
    void File(const std::string& path, const std::string& text) { std::ofstream(root_ / path) << text << "\n"; }

    std::vector<serial::SerialPortInfo> List() {
        return serial::ListSerialPorts((root_ / "class/tty").string(), (root_ / "dev").string());
    }
    std::string Dev(const std::string& name) { return (root_ / "dev" / name).string(); }

    fs::path root_;
};

TEST_F(FakeSysfs, ListsPresentPortsInNaturalOrderWithTheirDescriptions) {
    Tty("tty1");  // virtual console: no device
    Tty("ptmx");
    Tty("ttyS10", "devices/pnp0/00:05");
    Link("devices/pnp0/00:05/driver", "drivers/serial");
    Tty("ttyS2", "devices/pnp0/00:02");
    Link("devices/pnp0/00:02/driver", "drivers/serial");
    File("devices/pnp0/00:02/modalias", "pnp:dPNP0501");
    // A legacy platform port behind the serial-core port and controller
    // devices; its node is not a UART here, so it is left out.
    Tty("ttyS3", "devices/platform/serial8250/serial8250:0/serial8250:0.3");
    Link("devices/platform/serial8250/driver", "drivers/serial8250");
    Link("devices/platform/serial8250/serial8250:0/subsystem", "bus/serial-base");
    Link("devices/platform/serial8250/serial8250:0/serial8250:0.3/subsystem", "bus/serial-base");
    // A USB adapter: tty -> usb-serial port -> interface -> usb device.
    Tty("ttyUSB0", "devices/usb1/1-1/1-1:1.0/ttyUSB0");
    Link("devices/usb1/1-1/1-1:1.0/ttyUSB0/driver", "drivers/ftdi_sio");
    File("devices/usb1/1-1/idVendor", "0403");
    File("devices/usb1/1-1/idProduct", "6001");
    File("devices/usb1/1-1/product", "USB Serial Cable");
    File("devices/usb1/1-1/serial", "A1B2C3");

    // Of six ttys, three remain: tty1 and ptmx have no device, and ttyS3 is not a UART. They come
    // ordered by value (ttyS2 before ttyS10), with "serial" from ttyS2's driver link and the USB
    // id built from the files two directories above ttyUSB0.
    const auto ports = List();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_STREQ(ports[0].portName, Dev("ttyS2").c_str());
    EXPECT_STREQ(ports[0].description, "serial");
    EXPECT_STREQ(ports[0].hardwareId, "pnp:dPNP0501");
    EXPECT_STREQ(ports[1].portName, Dev("ttyS10").c_str());
    EXPECT_STREQ(ports[2].portName, Dev("ttyUSB0").c_str());
    EXPECT_STREQ(ports[2].description, "USB Serial Cable");
    EXPECT_STREQ(ports[2].hardwareId, "USB VID:PID=0403:6001 SER=A1B2C3");
}

// An empty class/tty gives an empty list, not a failure.
TEST_F(FakeSysfs, NoTtysGiveAnEmptyList) { EXPECT_TRUE(List().empty()); }

TEST(PortNameOrder, DigitRunsCompareByValue) {
    EXPECT_TRUE(serial::PortNameLess("ttyS2", "ttyS10"));
    EXPECT_FALSE(serial::PortNameLess("ttyS10", "ttyS2"));
    // 'A' sorts before 'S' before any digits are compared.
    EXPECT_TRUE(serial::PortNameLess("ttyACM9", "ttyS0"));
    // A name that is a prefix of another comes first.
    EXPECT_TRUE(serial::PortNameLess("ttyUSB1", "ttyUSB1a"));
    EXPECT_FALSE(serial::PortNameLess("ttyS1", "ttyS1"));
}

}  // namespace
