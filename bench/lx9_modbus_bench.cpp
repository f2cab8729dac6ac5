// The LX9 register link beside libmodbus, on the same kind of line: the
// emulator in LX9 mode on a pseudo-terminal, paced at the line rate. The same
// exchanges through both: the 8-register coefficient read (01 03 00 20 00 08)
// and a write of the exposure register (6). Latency is the wall time of one
// exchange (median), CPU the process's user + system time over a batch,
// divided by the exchanges in it. Rounds alternate between the two so that a
// change of load touches both alike.
//
// usage: lx_lx9_modbus_bench --lxsim PATH [--exchanges N] [--rounds R]
//
// Built without libmodbus, it measures the LX9 link alone and says so.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lx9/context.h"
#include "lx9lib.h"
#include "serial/serial_port.h"
#include "target_verdict.h"

#ifdef LX_HAVE_LIBMODBUS
#include <modbus/modbus.h>  // not lx9lib/modbus.h
#endif

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "lx_lx9_modbus_bench: %s\n", message.c_str());
    std::exit(1);
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Latencies of single exchanges and CPU per exchange of whole batches.
struct Figures {
    std::vector<double> latency;
    std::vector<double> cpu;

    // Runs `exchange` n times; false if one failed.
    bool Batch(int n, const std::function<bool(int)>& exchange) {
        const double cpu0 = CpuSeconds();
        for (int i = 0; i < n; ++i) {
            const auto t0 = Clock::now();
            if (!exchange(i)) return false;
            latency.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        cpu.push_back((CpuSeconds() - cpu0) / n);
        return true;
    }
};

class Emulator {
public:
    Emulator(const std::string& lxsim, const std::string& link) {
        int out[2];
        if (::pipe(out) != 0) Die("pipe");
        pid_ = ::fork();
        if (pid_ < 0) Die("fork");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(lxsim.c_str(), lxsim.c_str(), "--model", "lx9", "--link", link.c_str(), "--baud", "921600",
                    "--quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        char c;  // the emulator prints the port's path once it is ready
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
        }
        ::close(out[0]);
    }
    ~Emulator() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

private:
    pid_t pid_ = -1;
};

// ---------------------------------------------------------------------------
// The LX9 library: host functions on our serial layer, registered through the
// C export; the exchanges through the link, as the sensor object runs them.

serial::CSerialPort* g_port = nullptr;

std::int64_t PortWrite(const std::uint8_t* data, std::uint64_t length) {
    return g_port->writeData(data, static_cast<int>(length));
}
std::int64_t PortRead(std::uint8_t* buffer, std::uint64_t capacity) {
    return g_port->readData(buffer, static_cast<int>(capacity));
}

bool Lx9Round(const std::string& port, int n, Figures& reads, Figures& writes) {
    serial::CSerialPort p;
    p.init(port.c_str(), 921600, serial::ParityNone, serial::DataBits8, serial::StopOne, serial::FlowNone, 4096);
    p.setOperateMode(serial::SynchronousOperate);
    if (!p.open()) Die("lx9lib side: " + p.lastError());
    g_port = &p;
    Set_Serial_FUN(PortWrite, PortRead);
    lx9::Link& link = lx9::DefaultContext().link;
    const bool ok = reads.Batch(n, [&](int) {
        return link.ReadRegisters(lx9::REG_COEFFICIENTS, lx9::REG_COEFFICIENT_COUNT).length == 16;
    }) && writes.Batch(n, [&](int i) {
        return link.WriteRegister(lx9::REG_EXPOSURE, static_cast<std::uint16_t>(100 + i % 2)).Ok();
    });
    Set_Serial_FUN(nullptr, nullptr);
    g_port = nullptr;
    return ok;
}

#ifdef LX_HAVE_LIBMODBUS
bool ModbusRound(const std::string& port, int n, Figures& reads, Figures& writes) {
    modbus_t* ctx = modbus_new_rtu(port.c_str(), 921600, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0)
        Die(std::string("libmodbus side: ") + modbus_strerror(errno));
    std::uint16_t regs[8];
    const bool ok = reads.Batch(n, [&](int) {
        return modbus_read_registers(ctx, lx9::REG_COEFFICIENTS, 8, regs) == 8;
    }) && writes.Batch(n, [&](int i) { return modbus_write_register(ctx, lx9::REG_EXPOSURE, 100 + i % 2) == 1; });
    modbus_close(ctx);
    modbus_free(ctx);
    return ok;
}
#endif

void Report(const char* what, const Figures& ours, const Figures* theirs) {
    const double lat = Median(ours.latency), cpu = Median(ours.cpu);
    if (theirs == nullptr) {
        std::printf("| %s | %.0f | - | - | %.1f | - | - |\n", what, lat * 1e6, cpu * 1e6);
        return;
    }
    const double lat2 = Median(theirs->latency), cpu2 = Median(theirs->cpu);
    std::printf("| %s | %.0f | %.0f | %.3f | %.1f | %.1f | %.3f |\n", what, lat * 1e6, lat2 * 1e6, lat / lat2,
                cpu * 1e6, cpu2 * 1e6, cpu / cpu2);
}

void Targets(const char* what, const Figures& ours, const Figures& theirs) {
    const double lat = Median(ours.latency) / Median(theirs.latency), cpu = Median(ours.cpu) / Median(theirs.cpu);
    std::printf("target: %s, latency no worse than libmodbus: %.3f %s\n", what, lat, lxbench::Verdict(lat, 1.0, true));
    std::printf("target: %s, CPU no worse than libmodbus: %.3f %s\n", what, cpu, lxbench::Verdict(cpu, 1.0, true));
}

}  // namespace

int main(int argc, char** argv) {
    std::string lxsim;
    int exchanges = 500, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--lxsim")
            lxsim = argv[i + 1];
        else if (a == "--exchanges")
            exchanges = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else
            Die("unknown option " + a);
    }
    if (lxsim.empty()) Die("--lxsim is needed");
    // The library's console goes nowhere; nothing on these paths prints anyway.
    lx9::DefaultContext().link.Console().SetSink([](void*, const char*, std::size_t, bool) {}, nullptr);

    char dir[] = "/tmp/lx-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) Die("mkdtemp");
    const std::string port = std::string(dir) + "/lx9port";
    Figures ourReads, ourWrites, theirReads, theirWrites;
    bool haveModbus = false;
    {
        Emulator emulator(lxsim, port);
        for (int r = 0; r < rounds; ++r) {
            if (!Lx9Round(port, exchanges, ourReads, ourWrites)) Die("an lx9lib exchange failed");
#ifdef LX_HAVE_LIBMODBUS
            if (!ModbusRound(port, exchanges, theirReads, theirWrites)) Die("a libmodbus exchange failed");
            haveModbus = true;
#endif
        }
    }
    ::rmdir(dir);

    std::printf(
        "| exchange | lx9lib latency (us) | libmodbus latency (us) | latency ratio | lx9lib CPU (us) | "
        "libmodbus CPU (us) | CPU ratio |\n|---|---:|---:|---:|---:|---:|---:|\n");
    Report("read 8 registers (01 03 00 20 00 08)", ourReads, haveModbus ? &theirReads : nullptr);
    Report("write register 6 (01 06 00 06 ..)", ourWrites, haveModbus ? &theirWrites : nullptr);
    if (!haveModbus) {
        std::printf("\nlibmodbus is not installed: the LX9 link was measured alone.\n");
        return 0;
    }
    std::printf("\n");
    Targets("register read", ourReads, theirReads);
    Targets("register write", ourWrites, theirWrites);
    return 0;
}
