/*
 * Checks the shared text and byte helpers against fixed cases: splitting at a delimiter, reversing
 * and pair-swapping bytes, escaping for markup and formatting doubles as a stream would.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"

namespace {

// A trailing delimiter adds no piece ("A-" gives one, "-" gives one empty piece), while a leading
// or doubled one does, and empty text gives no pieces.
TEST(SplitText, PiecesAtDelimiter) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"A-B", {"A", "B"}},
        {"A", {"A"}},
        {"A-", {"A"}},
        {"-B", {"", "B"}},
        {"A--B", {"A", "", "B"}},
        {"", {}},
        {"ABC-123-X", {"ABC", "123", "X"}},
        {"-", {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(lx::SplitText(c.text, '-'), c.pieces) << c.text;
}

TEST(ReverseBytes, ReversesFourAndEight) {
    std::uint8_t four[] = {1, 2, 3, 4};
    lx::ReverseBytes(four, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(four, four + 4), (std::vector<std::uint8_t>{4, 3, 2, 1}));
    double value = 350.0;
    lx::ReverseBytes(&value, 8);
    std::uint8_t image[8];
    std::memcpy(image, &value, 8);
    // 350 is 1.3671875 × 2^8, exponent 1031 = 0x407, so its big-endian image is 40 75 E0 and
    // zeros; the reversal must produce that order in memory.
    const std::uint8_t bigEndian350[] = {0x40, 0x75, 0xE0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(image, bigEndian350, 8));
}

TEST(SwapBytePairs, SwapsWordsLeavesOddTail) {
    std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    // The fifth byte has no partner and stays where it is.
    lx::SwapBytePairs(bytes, 5);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 5), (std::vector<std::uint8_t>{2, 1, 4, 3, 5}));
}

// The one escape of lxview's page and lxcapture's SVG: a device name can
// neither close a tag nor an attribute, nor put a character XML refuses.
TEST(MarkupEscaped, EntitiesAndNoControlCharacters) {
    EXPECT_EQ(lx::MarkupEscaped("R&D <\"LX5\"> 'a'"), "R&amp;D &lt;&quot;LX5&quot;&gt; &#39;a&#39;");
    // The explicit length keeps all nine bytes: tab survives, newline and 0x01 become '?', and
    // 0x7F and the UTF-8 pair pass unchanged.
    EXPECT_EQ(lx::MarkupEscaped(std::string("a\tb\nc\x01\x7f\xce\xb2", 9)), "a\tb?c?\x7f\xce\xb2");
    EXPECT_EQ(lx::MarkupEscaped(""), "");
}

TEST(FormatGeneral, StreamDefaultNotation) {
    struct Case {
        double value;
        const char* text;
    };
    // Six significant digits, exponent form for very small or large values: 1028.5887 rounds to
    // "1028.59", 0.00001 becomes "1e-05".
    const Case cases[] = {{0.0, "0"},         {0.001, "0.001"},    {1.0, "1"},         {350.0, "350"},
                          {0.00001, "1e-05"}, {1.5e-7, "1.5e-07"}, {2.5e6, "2.5e+06"}, {1028.5887, "1028.59"},
                          {14.0, "14"},       {-2.5, "-2.5"}};
    for (const Case& c : cases) EXPECT_EQ(lx::FormatGeneral(c.value), c.text);
}

}  // namespace
