// The one escaping of outside text for a terminal: which characters it writes as U+XXXX (the
// edges of every range, and the characters right outside them that must stay), how it reads
// broken UTF-8, and its JSON notation.
#include "common/TerminalText.h"
#include "text/HostileTexts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrivane {
namespace {

struct Case {
    const char* name;
    std::string text;
    std::string shown;
};
class TerminalSafe : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalSafe, ShowsTheText) {
    EXPECT_EQ(terminalSafe(GetParam().text), GetParam().shown);
    EXPECT_EQ(terminalSafe(GetParam().shown), GetParam().shown) << "escaping twice changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, TerminalSafe,
    ::testing::Values(
        Case{"empty", "", ""},
        Case{"nul", std::string("a\0b", 3), "aU+0000b"},
        Case{"lastC0", "\x1f", "U+001F"},
        Case{"spaceStays", " ", " "},
        Case{"tildeStays", "~", "~"},
        Case{"firstC1", "\xc2\x80", "U+0080"},
        Case{"lastC1", "\xc2\x9f", "U+009F"},
        Case{"noBreakSpaceStays", "\xc2\xa0", "\xc2\xa0"},
        Case{"arabicLetterMark", "\u061B\u061C\u061D", "\u061BU+061C\u061D"},
        Case{"hairSpaceStays", "\u200A", "\u200A"},
        Case{"zeroWidthSpaceToRightToLeftMark", "\u200B\u200C\u200D\u200E\u200F",
             "U+200BU+200CU+200DU+200EU+200F"},
        Case{"hyphenStays", "\u2010", "\u2010"},
        Case{"horizontalEllipsisStays", "\u2026\u2027", "\u2026\u2027"},
        Case{"separatorsAndEmbeddings", "\u2028\u2029\u202A\u202E", "U+2028U+2029U+202AU+202E"},
        Case{"narrowNoBreakSpaceStays", "\u202F", "\u202F"},
        Case{"isolatesAndTheirNeighbours", "\u2065\u2066\u2069\u206A", "\u2065U+2066U+2069\u206A"},
        Case{"byteOrderMark", "\uFEFE\uFEFF\uFF00", "\uFEFEU+FEFF\uFF00"},
        Case{"astralStays", "\U0001F600\U0010FFFF", "\U0001F600\U0010FFFF"},
        // A lone continuation byte, an overlong form, a surrogate, a value past U+10FFFF, a byte
        // that never starts a character and a sequence cut short: each byte becomes U+FFFD.
        Case{"loneContinuation", "a\x80" "b", "a\uFFFD" "b"},
        Case{"overlongSlash", "\xc0\xaf", "\uFFFD\uFFFD"},
        Case{"overlongThreeBytes", "\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},
        Case{"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
        Case{"pastTheLastCodePoint", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        Case{"neverALeadByte", "\xf5\xff", "\uFFFD\uFFFD"},
        Case{"cutShortAtTheEnd", "ok\xe2\x80", "ok\uFFFD\uFFFD"},
        Case{"cutShortBeforeAnEscape", "\xe2\x80\x1b", "\uFFFD\uFFFDU+001B"},
        // A lead byte without its continuation does not swallow the character after it.
        Case{"c1AfterABrokenLead", "\xc2\xc2\x9b", "\uFFFDU+009B"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TerminalSafe, EveryHostileTextOfTheCommandTables) {
    for (const auto& text : testsupport::hostileTexts())
        EXPECT_EQ(terminalSafe(text.raw), text.shown) << text.name;
}

// JSON notation on a dumped JSON text gives the same value: a script reads the very text.
TEST(TerminalSafe, JsonNotationKeepsTheValue) {
    for (const auto& text : testsupport::hostileTexts()) {
        const nlohmann::json value = {{"issuer", text.raw}, {text.raw, 1}};
        const std::string escaped = terminalSafe(value.dump(), EscapeNotation::json);
        EXPECT_EQ(nlohmann::json::parse(escaped), value) << text.name;
        EXPECT_EQ(terminalSafe(escaped, EscapeNotation::json), escaped) << text.name;
    }
    EXPECT_EQ(terminalSafe("\"Pay\u202Emoc\"", EscapeNotation::json), "\"Pay\\u202emoc\"");
    EXPECT_EQ(terminalSafe("\"a\x7f\"", EscapeNotation::json), "\"a\\u007f\"");
}

} // namespace
} // namespace kestrivane
