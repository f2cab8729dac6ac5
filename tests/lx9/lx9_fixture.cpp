/*
 * Builds Modbus RTU reply frames for the tests and plays a scripted LX9 device on the fake line.
 * Each request the line receives goes to ScriptedLx9::OnRequest, which records its register, takes
 * the scripted answer and queues it on the line. Lx9Test shares the library's default context, so
 * it resets it on both construction and destruction and points its link at the fixture's virtual
 * clock.
 */
#include "lx9_fixture.h"

#include <cstring>

#include "lx9lib.h"
#include "lx9/modbus.h"

namespace lx9test {

const float kCalibration[4] = {352.0f, 0.5f, -2.25f, 1e-05f};

Bytes WithCrc(Bytes frame) {
    // The checksum covers every byte already in `frame`, so callers pass a frame without one; a
    // frame that already ends in a checksum must have those two bytes removed first.
    const std::uint16_t crc = lx9::Crc16Modbus(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

Bytes StandardReply(const Bytes& data, std::uint8_t address, std::uint8_t function) {
    // The count is one byte, so only its low 8 bits survive: 300 data bytes would announce 0x2C.
    Bytes frame{address, function, static_cast<std::uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithCrc(frame);
}

Bytes BlockReply(const Bytes& data, std::uint8_t address) {
    // Length high byte first: 4096 bytes give 10 00, 8973 give 23 0D.
    Bytes frame{address, 0x03, static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithCrc(frame);
}

Bytes ExceptionReply(std::uint8_t function, std::uint8_t code, std::uint8_t address) {
    // Setting the top bit marks an exception: function 03 becomes 83.
    return WithCrc(Bytes{address, static_cast<std::uint8_t>(function | 0x80), code});
}

Bytes SpectrumData(const std::vector<std::uint16_t>& samples) {
    Bytes data;
    for (std::uint16_t s : samples) {
        data.push_back(static_cast<std::uint8_t>(s >> 8));
        // A sample of 1000 (0x03E8) goes out as 03 E8.
        data.push_back(static_cast<std::uint8_t>(s & 0xFF));
    }
    return data;
}

Bytes CoefficientData(const float (&a)[4]) {
    Bytes data;
    for (float v : a) {
        std::uint32_t bits;
        // memcpy takes the float's bits without breaking aliasing rules.
        std::memcpy(&bits, &v, 4);
        // Shifts 8, 0 emit the low 16 bits high byte first, then 24, 16 the high 16 bits: 352.0f
        // (0x43B00000) gives 00 00 43 B0.
        for (int shift : {8, 0, 24, 16}) data.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    return data;
}

ScriptedLx9::ScriptedLx9(lxtest::FakeLine& line) : line_(line) {
    line_.SetResponder([this](const Bytes& request) { OnRequest(request); });
    // Until SpectrumFrom is called, every spectrum is 2048 samples of 1000.
    spectrum_ = [](std::int32_t) { return std::vector<std::uint16_t>(2048, 1000); };
}

void ScriptedLx9::Script(std::uint16_t reg, std::vector<Answer> answers) { script_.Add(reg, std::move(answers)); }

void ScriptedLx9::Always(std::uint16_t reg, Answer answer) { script_.Always(reg, std::move(answer)); }

void ScriptedLx9::Standard(const std::string& serial, const std::string& name, const float (&a)[4]) {
    Always(lx9::REG_SERIAL, {{StandardReply(Bytes(serial.begin(), serial.end()))}});
    Always(lx9::REG_NAME, {{StandardReply(Bytes(name.begin(), name.end()))}});
    Always(lx9::REG_COEFFICIENTS, {{StandardReply(CoefficientData(a))}});
    // A write is answered with its own request bytes, the normal reply to a single-register write.
    const auto echo = [](const Bytes& request) { return Answer{{request}}; };
    script_.Compute(lx9::REG_INIT_DONE, echo);
    script_.Compute(lx9::REG_EXPOSURE, echo);
    // Computed per request, so the spectrum uses the exposure as last echoed, and the reply's
    // delay equals that exposure in milliseconds.
    script_.Compute(lx9::REG_SPECTRUM, [this](const Bytes&) {
        // The device integrates for the exposure before it answers.
        return Answer{{BlockReply(SpectrumData(spectrum_(exposure_))), static_cast<std::uint64_t>(exposure_)}};
    });
}

void ScriptedLx9::SpectrumFrom(std::function<std::vector<std::uint16_t>(std::int32_t)> spectrum) {
    spectrum_ = std::move(spectrum);
}

void ScriptedLx9::OnRequest(const Bytes& request) {
    // A request of any other length is neither recorded nor answered.
    if (request.size() != 8) return;
    // The register sits in bytes 2 and 3, high first: 01 03 00 40 ... addresses 0x0040.
    const std::uint16_t reg = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
    registers_.push_back(reg);
    // A scripted answer may be silence, so the register takes its value
    // only from an echoed write.
    const Answer answer = script_.Next(reg, request);
    // Only a function-6 write whose first answered piece is the request itself sets the exposure,
    // from bytes 4 and 5: 00 c8 gives 200.
    if (reg == lx9::REG_EXPOSURE && request[1] == 0x06 && !answer.empty() && answer[0].bytes == request)
        exposure_ = request[4] << 8 | request[5];
    lxtest::Play(line_, answer);
}

Lx9Test::Lx9Test() : ctx(lx9::DefaultContext()), console(lx9::DefaultContext().link.Console()) {
    // The context outlives the fixture, so state left by an earlier test is cleared before this
    // one starts.
    ctx.Reset();
    ctx.link.SetClock(&clock);
}

Lx9Test::~Lx9Test() {
    ctx.Reset();
    // The clock is a member of this fixture, so the shared link must stop pointing at it before it
    // is destroyed.
    ctx.link.SetClock(nullptr);
}

void Lx9Test::Register() { Set_Serial_FUN(&lxtest::FakeLine::Write, &lxtest::FakeLine::Read); }

void Lx9Test::InitStandard() {
    Register();
    device.Standard("1234", "LX9A", kCalibration);
    // A failing ASSERT here returns only from InitStandard, not from the calling test.
    ASSERT_EQ(LX9SensorInit(), 1);
    // Dropping the init traffic and console output leaves each test only what its own calls
    // produced.
    line.ClearWrites();
    console.Take();
}

std::vector<std::string> Lx9Test::WritesHex() const {
    std::vector<std::string> out;
    for (const Bytes& w : line.Writes()) out.push_back(lxtest::Hex(w));
    return out;
}

}  // namespace lx9test
