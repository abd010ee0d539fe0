/*
 * Runs a table of inputs through trimWhitespaceAndNewlines and compares the whole result with the
 * expected string. The rows settle which characters go from the ends: ASCII whitespace, Unicode
 * space separators, next line, and the line and paragraph separators. Other control characters and
 * bytes that are not UTF-8 stay where they are.
 */
#include "otp/Text.h"

#include <gtest/gtest.h>

namespace kestrivane::otp {
namespace {

struct TrimCase {
    // Becomes part of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores.
    const char* name;
    std::string text;
    std::string trimmed;
};
class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesWhitespaceAndLineBreaksAtBothEnds) {
    EXPECT_EQ(trimWhitespaceAndNewlines(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trim,
    ::testing::Values(TrimCase{"empty", "", ""}, TrimCase{"onlyWhitespace", " \t\r\n\v\f", ""},
                      TrimCase{"innerKept", "  a b\tc  ", "a b\tc"},
                      TrimCase{"nextLineAndSeparators", "\u0085\u2028a\u2029", "a"},
                      TrimCase{"spaceSeparators", "\u00A0\u1680\u2000\u2007\u202F\u205F\u3000a\u3000", "a"},
                      // Zero-width space is a format character, not a space separator.
                      TrimCase{"zeroWidthSpaceStays", "\u200Ba\u200B", "\u200Ba\u200B"},
                      TrimCase{"otherControlsStay",
                               "\x1F"
                               "a\x01",
                               "\x1F"
                               "a\x01"},
                      TrimCase{"notUtf8Stays", "\xC2 a \xFF", "\xC2 a \xFF"},
                      TrimCase{"truncatedSequenceAtEnd", "a \xE2\x80", "a \xE2\x80"},
                      TrimCase{"unicodeContent", " \u00E9t\u00E9 ", "\u00E9t\u00E9"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kestrivane::otp
