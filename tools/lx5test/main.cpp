// lx5test: drives an LX5 sensor end to end through the driver library.
// Lists the ports, opens one at 921600 baud, initialises the sensor, prints
// its record, writes a test calibration, prints the record again, writes the
// device's own calibration back, searches the exposure at 80 % and then
// acquires spectra at exposure 200 (or --exposure).
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/reply_watch.h"
#include "lx_version.h"
#include "serial/reply_pacing.h"
#include "serial/serial_port.h"
#include "tamsel_lx5lib.h"

namespace {

constexpr int BAUD = 921600;

serial::CSerialPort* serialPort = nullptr;
const char* portname = "COM24";
// What is known of the reply on its way (its length once the header has
// passed, the exposure a spectrum request waits), and the reads paced by it:
// one wait through the exposure, a few sleeps through the rest of a reply,
// instead of a wake-up every few milliseconds and one for every piece.
lx::ReplyWatch replyWatch;
serial::ReplyPacing replyPacing;

// A port that reports an error has gone (an adapter unplugged): say so and
// stop, instead of letting the driver retry against it forever.
[[noreturn]] void PortFailed(const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "error: port %s failed while %s: %s\n", portname, what, serialPort->lastError().c_str());
    std::exit(2);
}

int64_t serialWrite(const uint8_t* data, uint64_t length) {
    std::printf("write data:");
    for (uint64_t i = 0; i < length; ++i) std::printf("%02x ", data[i]);
    std::printf("\n");
    std::fflush(stdout);
    serialPort->flushReadBuffers();
    replyWatch.Request(data, static_cast<std::size_t>(length));
    replyPacing.Request();
    const int written = serialPort->writeData(data, static_cast<int>(length));
    if (written < 0) PortFailed("writing");
    return written;
}

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int64_t serialRead(uint8_t* buffer, uint64_t capacity) {
    replyPacing.WaitOutRest(*serialPort, BAUD, replyWatch.Outstanding(), SleepMs, nullptr);
    const auto wait =
        replyPacing.FirstByteWait(replyWatch.Answered(), replyWatch.QuietMs(), serial::CSerialPort::READ_WAIT);
    const int got = serialPort->readData(buffer, static_cast<int>(capacity), wait);
    if (got < 0) PortFailed("reading");
    replyWatch.Received(buffer, static_cast<std::size_t>(got));
    return got;
}

void PrintRecord(const SensorInfo& info, bool withRule) {
    if (withRule)
        std::printf("--------------------------------------\nSensorName:%s\n", info.SensorName);
    else
        std::printf("SensorName:%s\n", info.SensorName);
    std::printf("serialnumber:%s\n", info.serialnumber);
    std::printf("maxValue:%d\n", info.maxValue);
    std::printf("a1:%f\n", static_cast<double>(info.a[0]));
    std::printf("a2:%f\n", static_cast<double>(info.a[1]));
    std::printf("a3:%f\n", static_cast<double>(info.a[2]));
    std::printf("a4:%f\n", static_cast<double>(info.a[3]));
}

const char kUsageLine[] = "usage: lx5test [PORT] [--spectra N] [--exposure E]\n";

void Help() {
    std::fputs(kUsageLine, stdout);
    std::fputs(
        "Opens PORT at 921600 baud, initialises the LX5 sensor there and prints its\n"
        "record; writes the test calibration 0.0, 0.001, 1.0, 350.0 to the sensor,\n"
        "prints the record again and writes the sensor's own calibration back, exactly\n"
        "as it was read (when it could not be read, nothing is written); then searches\n"
        "the exposure at 80 % of full scale and acquires spectra.\n"
        "Exit status: 0 when done, 2 for bad arguments, a port that cannot be opened\n"
        "or one that fails.\n"
        "\n"
#ifdef _WIN32
        "  PORT          serial port: a COM name (COM3) or a device path\n"
        "                (\\\\.\\COM12); default COM24\n"
#else
        "  PORT          serial port: a path (/dev/ttyUSB0) or a name under /dev\n"
        "                (ttyUSB0); default COM24\n"
#endif
        "  --spectra N   stop after N spectra (default: acquire until stopped)\n"
        "  --exposure E  exposure of the acquisition loop, 0 to 2147483647\n"
        "                (default 200)\n"
        "  --version     print the program's name and version, and nothing else\n"
        "  --help        this text\n",
        stdout);
}

// A refused command line: what was wrong and the usage line, on standard
// error, before any port is touched.
int Refuse(const std::string& why) {
    std::fprintf(stderr, "lx5test: %s\n%s", why.c_str(), kUsageLine);
    return 2;
}

bool ParseCount(const char* text, long long* out, long long max = LLONG_MAX) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > max) return false;
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long long spectra = -1;  // endless
    long long exposure = 200;
    bool portGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Help();
            return 0;
        }
        if (arg == "--version") {
            std::printf("lx5test %s\n", LXSENSORS_VERSION);
            return 0;
        }
        if (arg == "--spectra") {
            if (i + 1 >= argc || !ParseCount(argv[i + 1], &spectra))
                return Refuse("--spectra needs a whole number of 0 or more");
            ++i;
        } else if (arg == "--exposure") {
            if (i + 1 >= argc || !ParseCount(argv[i + 1], &exposure, INT32_MAX))
                return Refuse("--exposure needs a whole number from 0 to 2147483647");
            ++i;
        } else if (!arg.empty() && arg[0] == '-') {
            return Refuse("unknown option " + arg);
        } else if (portGiven) {
            return Refuse("one port only, not also " + arg);
        } else {
            portname = argv[i];
            portGiven = true;
        }
    }

    serialPort = new serial::CSerialPort();

    const std::vector<serial::SerialPortInfo> portNameList = serial::CSerialPortInfo::availablePortInfos();
    for (const serial::SerialPortInfo& port : portNameList) std::printf("portName:%s\n", port.portName);

    serialPort->init(portname, BAUD, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone, 262144);
    serialPort->setOperateMode(serial::SynchronousOperate);
    if (!serialPort->open()) {
        std::printf("open fail \n may be  port: %s is busy or not exist\n", portname);
        return 2;
    }
    std::printf("open success\n");
    std::printf("Hello World\n");

    replyWatch.SetFraming(lx::Framing::Lx5);
    LX5Set_Serial_FUN(serialWrite, serialRead);
    LX5SensorInit();

    SensorInfo info = LX5Get_SensorInfo();
    // Room for every sample the device reports (the driver delivers at most
    // 2048), and never less than 1000 samples.
    std::size_t samples = info.bandnumber > 1000 ? static_cast<std::size_t>(info.bandnumber) : 1000;
    if (samples > 2048) samples = 2048;
    std::vector<uint16_t> spectrumBuffer(samples);

    // The test write replaces the device's calibration, so it is made only
    // when the device's own coefficients are known and can be put back.
    double own[4];
    const bool calibrationKnown = LX5GetCoefficients(own) == 1;

    PrintRecord(info, true);
    double a[4] = {0.0, 0.001, 1.0, 350.0};
    if (calibrationKnown)
        LX5SetWeaveLenthCoeff(a, 4);
    else
        std::printf("calibration unknown: test write skipped\n");
    info = LX5Get_SensorInfo();
    PrintRecord(info, false);
    if (calibrationKnown) LX5SetWeaveLenthCoeff(own, 4);

    LX5OptSnenser(80);

    for (long long n = 0; spectra < 0 || n < spectra; ++n)
        LX5GetData(spectrumBuffer.data(), static_cast<int32_t>(exposure));
    std::fflush(stdout);
    return 0;
}
