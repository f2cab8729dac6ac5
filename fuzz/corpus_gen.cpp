// Writes the seed corpus under fuzz/corpus/<target>/: valid frames and whole
// conversations, built with the libraries' own codecs, in the input layouts
// that the targets read (see fuzz_line.h and each target's header).
//
//   corpus_gen <fuzz/corpus directory>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "lx5/frame.h"
#include "lx9/modbus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes BigEndian32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

Bytes BigEndianDouble(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Bytes out;
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return out;
}

// --- LX5 -------------------------------------------------------------------

Bytes Lx5Frame(std::uint8_t command, const Bytes& payload) {
    Bytes frame(payload.size() + lx5::FRAME_OVERHEAD);
    lx5::BuildFrame(command, static_cast<std::uint16_t>(payload.size()), payload.data(), frame.data());
    return frame;
}

Bytes Lx5Waived(std::uint8_t command, const Bytes& payload) {
    Bytes frame = Lx5Frame(command, payload);
    frame[frame.size() - 2] = lx5::CHECKSUM_WAIVER;
    frame[frame.size() - 1] = lx5::CHECKSUM_WAIVER;
    return frame;
}

Bytes Lx5Coefficients() {
    return Cat({BigEndianDouble(1.5e-9), BigEndianDouble(-1.1e-4), BigEndianDouble(1.345), BigEndianDouble(338.6)});
}

// 16 samples, low byte first, the highest 51000 (within 95..100 % of 80 %
// of full scale, so an exposure search ends at its first acquisition).
Bytes Lx5Spectrum() {
    Bytes samples;
    for (int i = 0; i < 16; ++i) {
        const std::uint16_t s = i == 7 ? 51000 : static_cast<std::uint16_t>(800 + 100 * i);
        samples.push_back(static_cast<std::uint8_t>(s & 0xFF));
        samples.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    return samples;
}

// --- LX9 -------------------------------------------------------------------

Bytes Lx9Reply(Bytes body) {
    const std::uint16_t crc = lx9::Crc16Modbus(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

Bytes Lx9Standard(const Bytes& data) {
    return Lx9Reply(
        Cat({{lx9::SLAVE_ADDRESS, lx9::FN_READ_HOLDING_REGISTERS, static_cast<std::uint8_t>(data.size())}, data}));
}

// A short block (32 bytes, high byte first); the library takes any length
// up to its limit and leaves the missing samples zero.
Bytes Lx9Block() {
    Bytes data;
    for (int i = 0; i < 16; ++i) {
        const std::uint16_t s = i == 7 ? 51000 : static_cast<std::uint16_t>(800 + 100 * i);
        data.push_back(static_cast<std::uint8_t>(s >> 8));
        data.push_back(static_cast<std::uint8_t>(s & 0xFF));
    }
    return Lx9Reply(Cat(
        {{lx9::SLAVE_ADDRESS, lx9::FN_READ_HOLDING_REGISTERS, 0x00, static_cast<std::uint8_t>(data.size())}, data}));
}

Bytes Lx9Coefficients() {
    // 339.625f = 0x43A9D000 and 0.328125f = 0x3EA80000, low-order word first.
    return Bytes{0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0xB8, 0x80, 0x00, 0x00, 0x3E, 0xA8, 0xD0, 0x00, 0x43, 0xA9};
}

Bytes Lx9Request(std::uint8_t function, std::uint16_t reg, std::uint16_t word) {
    Bytes out(lx9::REQUEST_LENGTH);
    lx9::BuildRequest(function, reg, word, out.data());
    return out;
}

// --- the line script of fuzz_line.h ----------------------------------------

constexpr std::uint8_t kSilence = 0x00;
constexpr std::uint8_t kDelay = 0xF0;
constexpr std::uint8_t kLongChunk = 0xF1;
constexpr std::uint8_t kEcho = 0xF2;
constexpr std::uint8_t kFail = 0xF3;
constexpr std::uint8_t kCancel = 0xF5;
constexpr std::uint8_t kGone = 0xF6;

// A reply arriving in one piece (or in long pieces when it is big).
Bytes Chunk(const Bytes& bytes) {
    if (bytes.size() <= 0xEF) return Cat({{static_cast<std::uint8_t>(bytes.size())}, bytes});
    return Cat(
        {{kLongChunk, static_cast<std::uint8_t>(bytes.size() >> 8), static_cast<std::uint8_t>(bytes.size())}, bytes});
}

// A reply trickling in, `piece` bytes at a time with a silent read between.
Bytes Trickle(const Bytes& bytes, std::size_t piece) {
    Bytes out;
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
        const Bytes part(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                         bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), i + piece)));
        out.push_back(kSilence);
        out = Cat({out, Chunk(part)});
    }
    return out;
}

struct Call {
    std::uint8_t selector;
    std::int32_t arg;
};

Bytes Plan(std::initializer_list<Call> calls) {
    Bytes out{static_cast<std::uint8_t>(calls.size() - 1)};
    for (const Call& c : calls) out = Cat({out, {c.selector}, BigEndian32(static_cast<std::uint32_t>(c.arg))});
    return out;
}

// Selectors of the export targets.
enum { kInit = 0, kInfo = 1, kGetData = 2, kSearch = 3 };
enum { kLx5Coefficients = 4, kLx5Shutter = 5 };

int failures = 0;

void Write(const std::string& dir, const std::string& target, const std::string& name, const Bytes& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(dir + "/" + target, ignored);
    const std::string path = dir + "/" + target + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        ++failures;
    }
    if (f != nullptr) std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    // LX5 replies as a device sends them.
    const Bytes identity = Lx5Frame(0x50, Text("LX5-00012345"));
    const Bytes bands = Lx5Frame(0x57, BigEndian32(16));
    const Bytes coefficients = Lx5Frame(0x59, Lx5Coefficients());
    const Bytes spectrum = Lx5Frame(0x61, Lx5Spectrum());
    const Bytes busy = Lx5Frame(0x40, {0x00});

    // fuzz_lx5_frame: the expected command, then the bytes held.
    const std::string frame = "fuzz_lx5_frame";
    Write(dir, frame, "identity", Cat({{0x50}, identity}));
    Write(dir, frame, "band_number", Cat({{0x57}, bands}));
    Write(dir, frame, "coefficients", Cat({{0x59}, coefficients}));
    Write(dir, frame, "spectrum_with_noise", Cat({{0x61}, {0x12, 0x55, 0x00}, spectrum, {0x55}}));
    Write(dir, frame, "ack_waived", Cat({{0x51}, Lx5Waived(0x51, {0x00})}));
    Write(dir, frame, "busy", Cat({{0x51}, busy}));

    // fuzz_lx5_exports: a whole session, every acknowledgement an echo of
    // the request (which is a valid reply on this protocol).
    const std::string lx5 = "fuzz_lx5_exports";
    Write(dir, lx5, "session",
          Cat({Plan({{kInit, 0},
                     {kInfo, 0},
                     {kGetData, 200},
                     {kSearch, 80},
                     {kLx5Coefficients, 7},
                     {kLx5Shutter, 0},
                     {kLx5Shutter, 1}}),
               Chunk(identity),
               Chunk(bands),
               Chunk(coefficients),  // init
               {kEcho},
               Chunk(spectrum),  // spectrum at 200
               {kEcho},
               Chunk(spectrum),  // search: first acquisition accepted
               {kEcho},
               {kEcho},
               {kEcho}}));  // coefficients, shutters
    // The same device on a bad line: noise, pieces, a busy reply, a wrong
    // checksum, a failing read, a waived checksum.
    Bytes badCrc = spectrum;
    badCrc[badCrc.size() - 1] ^= 0x01;
    Write(dir, lx5, "noisy_line",
          Cat({Plan({{kInit, 0}, {kGetData, 100}}),
               Chunk({0x12, 0x34, 0x55}),
               Trickle(identity, 3),
               {kFail},
               Chunk(Cat({{0x00, 0x55}, bands})),
               Chunk(Lx5Waived(0x59, Lx5Coefficients())),
               Chunk(busy),
               {kDelay, 0x40},
               {kEcho},
               Chunk(badCrc),
               {kSilence},
               Trickle(spectrum, 10)}));
    // A silent device: every call ends by its time-outs.
    Write(dir, lx5, "silent", Plan({{kInit, 0}, {kGetData, 200}, {kLx5Coefficients, 7}, {kSearch, 80}}));

    // LX9 replies.
    const Bytes serial = Lx9Standard(Text("0042"));
    const Bytes name = Lx9Standard(Text("LX9A"));
    const Bytes lx9Coefficients = Lx9Standard(Lx9Coefficients());
    const Bytes block = Lx9Block();
    const Bytes exception = Lx9Reply({lx9::SLAVE_ADDRESS, lx9::FN_READ_HOLDING_REGISTERS | lx9::EXCEPTION_FLAG, 0x02});
    const Bytes otherSlave = Lx9Reply({0x02, lx9::FN_READ_HOLDING_REGISTERS, 0x04, 'N', 'O', 'P', 'E'});

    const std::string lx9 = "fuzz_lx9_exports";
    Write(dir, lx9, "session",
          Cat({Plan({{kInit, 0}, {kInfo, 0}, {kGetData, 100}, {kSearch, 80}}),
               Chunk(serial),
               Chunk(name),
               Chunk(lx9Coefficients),
               {kEcho},  // init, init-done echoed
               {kEcho},
               Chunk(block),  // spectrum at 100
               {kEcho},
               Chunk(block)}));  // search: accepted at once
    Write(dir, lx9, "noisy_line",
          Cat({Plan({{kInit, 0}, {kGetData, 100}, {kGetData, 100}}),
               Chunk(exception),
               Chunk(otherSlave),
               Trickle(lx9Coefficients, 5),
               {kEcho},
               {kEcho},
               Chunk({0x00, 0x7F, 0x22}),
               Trickle(block, 7),
               {kFail},
               Chunk(Cat({{0x03}, block}))}));
    Write(dir, lx9, "silent", Plan({{kInit, 0}, {kGetData, 100}, {kSearch, 80}}));

    // fuzz_host_line, part 0: our port's reader. Buffer size, then caller
    // steps (read n: 0x00 n; read 64n: 0x03 n; null buffer: 0x04; discard:
    // 0x05; close: 0x06; open: 0x07), each read from the backend taking its
    // item (a chunk, 0xF0 h l, error 0xF1, gone 0xF2, overclaim 0xF3).
    const std::string host = "fuzz_host_line";
    Write(dir, host, "serial_reader",
          Cat({{0x00, 0x01, 0x00},
               {0x00, 0x10, 0x05, 'a', 'b', 'c', 'd', 'e'},  // a chunk of 5 in a read of 16
               {0x01, 0x03, 0x00, 0x02, 0x04, 0x05},         // nothing arrived, read 4, discard
               {0x02, 0x20, 0xF0, 0x01, 0x10},
               Bytes(272, 0x5A),                   // 272 bytes into a buffer of 256
               {0x03, 0x02},                       // read 128 of what is buffered
               {0x00, 0xFF},                       // a negative size
               {0x00, 0x40, 0x00, 0x40},           // the rest, then the backend again: nothing
               {0x00, 0x40, 0xF3},                 // overclaim
               {0x03, 0x08, 0x00, 0x10, 0xF1},     // read all, then an error
               {0x06, 0x00, 0x04, 0x07},           // close, read on it, open
               {0x00, 0x04, 0xF2, 0x00, 0x04}}));  // gone, then a read of a closed port
    // Parts 1 and 2: the calls of each library, cancelled and cut off.
    Write(dir, host, "lx5_cancel_and_gone",
          Cat({{0x01},
               Plan({{0, 0}, {1, 200}, {1, 200}, {1, 300}, {2, 80}}),
               Chunk(identity),
               Chunk(bands),
               Chunk(coefficients),
               {kEcho},
               {kSilence, kCancel},  // the spectrum at 200 cancelled while it waits
               {kEcho},
               Trickle(spectrum, 8),  // the next one arrives
               {kEcho, kFail},        // the line fails during the exposure at 300
               {kGone}}));            // and goes for good in the search
    Write(dir, host, "lx9_cancel_and_gone",
          Cat({{0x02},
               Plan({{0, 0}, {1, 100}, {1, 100}, {2, 80}}),
               Chunk(serial),
               Chunk(name),
               Chunk(lx9Coefficients),
               {kEcho},
               {kEcho, kCancel},
               {kEcho},
               Trickle(block, 64),
               {kGone}}));

    // fuzz_lxsim_parser: device selector, then (length, pause, bytes) items.
    const std::string sim = "fuzz_lxsim_parser";
    const Bytes lx5Requests = Cat(
        {Lx5Frame(0x50, {0x00}), Lx5Frame(0x57, {0x00}), Lx5Frame(0x59, {0x00}), Lx5Frame(0x51, BigEndian32(200)),
         Lx5Frame(0x61, {0x00}), Lx5Frame(0x55, {0x01}), Lx5Frame(0x56, {0x01}),
         Lx5Frame(0x58,
                  Cat({BigEndianDouble(0.0), BigEndianDouble(0.001), BigEndianDouble(1.0), BigEndianDouble(350.0)}))});
    Write(dir, sim, "lx5_requests", Cat({{0x00, static_cast<std::uint8_t>(lx5Requests.size()), 0x00}, lx5Requests}));
    Write(dir, sim, "lx5_split_with_gap",
          Cat({{0x00, 0x03, 0x00},
               {0x55, 0xAA, 0x50},
               {0x05, 0x20},
               {0x00, 0x01, 0x00, 0x00, 0x00},
               {0x08, 0x00},
               Lx5Frame(0x57, {0x00}),
               {0xFF, 0x00}}));
    const Bytes lx9Requests =
        Cat({Lx9Request(3, 0x0040, 0), Lx9Request(3, 0x0050, 0), Lx9Request(3, 0x0020, 8), Lx9Request(6, 0x0007, 1),
             Lx9Request(6, 0x0006, 10), Lx9Request(3, 0x0100, 0x1000), Lx9Request(4, 0x0000, 1)});
    Write(dir, sim, "lx9_requests", Cat({{0x01, static_cast<std::uint8_t>(lx9Requests.size()), 0x00}, lx9Requests}));
    Write(dir, sim, "lx9_split_with_gap",
          Cat({{0x01, 0x04, 0x00}, {0x01, 0x03, 0x00, 0x40}, {0x08, 0x20}, Lx9Request(3, 0x0050, 0), {0xFF, 0x00}}));

    // fuzz_spectra: capacity, half-width, axis kind, then sample, dark and
    // reference as doubles: a band in transmission, and the awkward values.
    const std::string spectra = "fuzz_spectra";
    auto Doubles = [](const std::vector<double>& values) {
        Bytes out(values.size() * sizeof(double));
        std::memcpy(out.data(), values.data(), out.size());
        return out;
    };
    std::vector<double> sample, dark, reference;
    for (int k = 0; k < 64; ++k) {
        const double d = (k - 30) / 4.0;
        dark.push_back(800.0 + k % 3);
        reference.push_back(30000.0 + 50.0 * k);
        sample.push_back(dark.back() +
                         (reference.back() - dark.back()) * std::pow(10.0, -0.5 * std::exp(-0.5 * d * d)));
    }
    Write(dir, spectra, "band", Cat({{8, 2, 1}, Doubles(sample), Doubles(dark), Doubles(reference)}));
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::denorm_min();
    Write(dir, spectra, "extremes",
          Cat({{3, 4, 2},
               Doubles({0, big, -big, inf, 1, nan, tiny, 5, -0.0}),
               Doubles({0, 1, nan, 0, inf, 2, -tiny, 0, 0}),
               Doubles({big, tiny, 0, -inf, 1e-300, 9, 1, 3, 0})}));

    return failures == 0 ? 0 : 1;
}
