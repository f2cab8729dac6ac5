// The exposure search through LX9OptSnenser.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "lx9_fixture.h"
#include "lx9lib.h"
#include "lx9/modbus.h"

namespace {

using namespace lx9test;
using lxtest::Hex;

// Every search starts from the exposure 10, and the results here are what LX9OptSnenser returns:
// the exposure it settled on, 20000 when it gives up or hits the maximum, or 0 when an exchange
// fails.
class AutoExposureTest : public Lx9Test {
protected:
    // Each test starts after InitStandard, so the search runs on a sensor object that already
    // exists, and its first write sets the exposure to 10.
    void SetUp() override { InitStandard(); }

    // A device whose highest sample depends on the exposure; records the
    // exposure of every spectrum it sends.
    void PeakFrom(std::function<std::uint16_t(std::int32_t)> peak) {
        // The generator runs once per spectrum the device sends, so acquiredAt grows by one entry
        // per acquisition, in the order they happen.
        device.SpectrumFrom([this, peak](std::int32_t exposure) {
            acquiredAt.push_back(exposure);
            // Every other sample is 3, so the highest sample is the larger of 3 and
            // peak(exposure).
            std::vector<std::uint16_t> samples(2048, 3);
            samples[100] = peak(exposure);
            return samples;
        });
    }

    // getline drops the final newline without adding an empty entry, so each printed search line
    // counts once.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(console.Text());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // PeakFrom never clears this, so a test that installs a new generator in a loop clears it
    // first.
    std::vector<std::int32_t> acquiredAt;
};

TEST_F(AutoExposureTest, FirstSpectrumInTheWindow) {
    PeakFrom([](std::int32_t) { return 50000; });
    // The peak 50000 lies inside the window at once: one exposure write (register 6, value 0x000a)
    // and one spectrum request, and nothing is printed.
    EXPECT_EQ(LX9OptSnenser(80), 10);
    EXPECT_EQ(WritesHex(), (std::vector<std::string>{"01 06 00 06 00 0a e9 cc", "01 03 01 00 10 00 49 f6"}));
    EXPECT_EQ(console.Text(), "");
}

// 80 % of 65535 is 52428: the window is 49807..52428, both edges included.
TEST_F(AutoExposureTest, WindowEdges) {
    struct Case {
        std::uint16_t peak;
        bool accepted;
    };
    for (const Case c : {Case{49807, true}, Case{52428, true}, Case{49806, false}, Case{52429, false}}) {
        SCOPED_TRACE(c.peak);
        acquiredAt.clear();
        // Only the first spectrum, at exposure 10, shows the edge value. A rejected edge leads to
        // a second acquisition whose peak of 50000 is accepted, hence the two entries.
        PeakFrom([c](std::int32_t exposure) -> std::uint16_t { return exposure == 10 ? c.peak : 50000; });
        const std::int32_t result = LX9OptSnenser(80);
        EXPECT_EQ(result == 10, c.accepted);
        EXPECT_EQ(acquiredAt.size(), c.accepted ? 1U : 2U);
    }
}

TEST_F(AutoExposureTest, TooDarkStepAimsAt98PercentOfTheTarget) {
    PeakFrom([](std::int32_t exposure) -> std::uint16_t { return exposure == 10 ? 1000 : 50000; });
    // 10 * (52428 * 0.98 / 1000) + 1 = 514.7944
    EXPECT_EQ(LX9OptSnenser(80), 514);
    // The line prints the unrounded new exposure at the default precision of six digits (514.794),
    // and the peak seen at that exposure.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"now Shutter is :514.794  maxvalue is :50000"}));
    // The third write follows exposure 10 and its spectrum request: 514 is 0x0202.
    EXPECT_EQ(Hex(line.Writes().at(2)), "01 06 00 06 02 02 e9 6a");
    EXPECT_EQ(acquiredAt, (std::vector<std::int32_t>{10, 514}));
}

TEST_F(AutoExposureTest, SpectrumOfZerosEndsAtTheMaximum) {
    PeakFrom([](std::int32_t) { return 0; });
    EXPECT_EQ(LX9OptSnenser(80), 20000);
    EXPECT_EQ(acquiredAt, (std::vector<std::int32_t>{10}));
    EXPECT_EQ(console.Text(), "");
}

// Too bright at every exposure: the exposure shrinks by 0.7 each time, with
// no lower bound, until the iteration limit ends the search.
TEST_F(AutoExposureTest, TooBrightUntilTheIterationLimit) {
    PeakFrom([](std::int32_t) { return 65535; });
    const std::uint64_t slept = clock.Slept();
    EXPECT_EQ(LX9OptSnenser(80), 20000);

    // 202 acquisitions: the first at 10 plus 201 adjusted ones, each of which prints one line.
    ASSERT_EQ(acquiredAt.size(), 202U);
    const std::vector<std::int32_t> first(acquiredAt.begin(), acquiredAt.begin() + 10);
    // Each step multiplies the unrounded value, not the truncated one. 7 * 0.7 = 4.9, logged as
    // 4.9, acquired at 4. 4.9 * 0.7 = 3.43, acquired at 3. From 0.823543 on, the acquisitions run
    // at 0.
    EXPECT_EQ(first, (std::vector<std::int32_t>{10, 7, 4, 3, 2, 1, 1, 0, 0, 0}));
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 201U);
    const std::vector<std::string> firstLines(lines.begin(), lines.begin() + 7);
    EXPECT_EQ(firstLines, (std::vector<std::string>{
                              "now Shutter is :7  maxvalue is :65535",
                              "now Shutter is :4.9  maxvalue is :65535",
                              "now Shutter is :3.43  maxvalue is :65535",
                              "now Shutter is :2.401  maxvalue is :65535",
                              "now Shutter is :1.6807  maxvalue is :65535",
                              "now Shutter is :1.17649  maxvalue is :65535",
                              "now Shutter is :0.823543  maxvalue is :65535",
                          }));
    // Every acquisition waited its own exposure, on the clock.
    EXPECT_EQ(clock.Slept() - slept,
              static_cast<std::uint64_t>(std::accumulate(acquiredAt.begin(), acquiredAt.end(), 0)));
}

// 10 -> 6266.785 -> exactly 20000: acquired there, then the search stops
// whatever that spectrum shows.
TEST_F(AutoExposureTest, AdjustmentLandingExactlyOnTheMaximum) {
    // 10 * (51379.44 / 82) + 1 = 6266.785, truncated to 6266. A peak of 16100 there is still too
    // dark, and the next step reaches 20000.
    PeakFrom([](std::int32_t exposure) -> std::uint16_t {
        if (exposure == 10) return 82;
        if (exposure == 6266) return 16100;
        return 65535;
    });
    EXPECT_EQ(LX9OptSnenser(80), 20000);
    EXPECT_EQ(acquiredAt, (std::vector<std::int32_t>{10, 6266, 20000}));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"now Shutter is :6266.79  maxvalue is :16100",
                                                    "now Shutter is :20000  maxvalue is :65535"}));
}

TEST_F(AutoExposureTest, FailedAcquisitionEndsWithZero) {
    struct Case {
        const char* what;
        std::uint16_t reg;
        std::size_t goodBefore;  // spectra answered before the failure
    };
    const Case cases[] = {
        {"first spectrum silent", lx9::REG_SPECTRUM, 0},
        {"second spectrum silent", lx9::REG_SPECTRUM, 1},
        {"exposure write unanswered", lx9::REG_EXPOSURE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Re-initialising makes each case start the search from the same state, with the console
        // emptied after it.
        ASSERT_EQ(LX9SensorInit(), 1);  // exposure back to 0: the search writes 10
        console.Take();
        // Answered spectra (too dark: the search goes on), then silence.
        const Answer dark{{BlockReply(SpectrumData(std::vector<std::uint16_t>(2048, 1000)))}};
        // goodBefore answers that are too dark (every sample 1000) keep the search going, and the
        // empty Answer after them is the silence that ends it.
        std::vector<Answer> script(c.goodBefore, dark);
        script.push_back(Answer{});
        device.Script(c.reg, script);
        line.ClearWrites();
        EXPECT_EQ(LX9OptSnenser(80), 0);
        EXPECT_EQ(console.Text(), "");
        const std::vector<std::string> writes = WritesHex();
        // A failed exposure write stops the search before any spectrum is requested. A silent
        // spectrum still counts as one request sent.
        EXPECT_EQ(std::count(writes.begin(), writes.end(), "01 03 01 00 10 00 49 f6"),
                  static_cast<std::ptrdiff_t>(c.reg == lx9::REG_SPECTRUM ? c.goodBefore + 1 : 0));
    }
}

// A target beyond the 32-bit range is clamped into it.
TEST_F(AutoExposureTest, HugePercentages) {
    PeakFrom([](std::int32_t) { return 1000; });
    // With a clamped huge target, a peak of 1000 is too dark, yet the search ends after this
    // single acquisition at 20000.
    EXPECT_EQ(LX9OptSnenser(INT32_MAX), 20000);
    EXPECT_EQ(acquiredAt, (std::vector<std::int32_t>{10}));

    acquiredAt.clear();
    // A negative target makes every peak too bright, so the search runs the same 202 acquisitions
    // as when the device is always saturated.
    EXPECT_EQ(LX9OptSnenser(INT32_MIN), 20000);  // always too bright
    EXPECT_EQ(acquiredAt.size(), 202U);
}

}  // namespace
