#pragma once

#include <string>
#include <vector>

// Texts of outside origin that would act on a terminal, and how kestrivane-auth must show them:
// one table that the tests of every command run through their own path (a token's labels, the
// broker's fields and error text, stored settings). Each text sits between two letters in the
// tests, so that trimming at the ends (the otpauth reader trims labels) leaves it whole.
namespace kestrivane::testsupport {

struct HostileText {
    const char* name;
    std::string raw;   // as it arrives
    std::string shown; // as a command prints it outside JSON
};

inline const std::vector<HostileText>& hostileTexts() {
    static const std::vector<HostileText> texts = {
        {"terminalTitle", "\x1b]0;title\x07", "U+001B]0;titleU+0007"},
        {"clearLineAndForgeARow", "\x1b[2K\r000000\t30s\tSpoofed", "U+001B[2KU+000D000000U+000930sU+0009Spoofed"},
        {"extraRowOfItsOwn", "x\n287082\t1s\tForged\tid", "xU+000A287082U+00091sU+0009ForgedU+0009id"},
        {"delete", "a\x7f" "b", "aU+007Fb"},
        {"c1ControlSequenceIntroducer", "a\xc2\x9b" "2Jb", "aU+009B2Jb"},
        {"c1NextLine", "a\xc2\x85" "b", "aU+0085b"},
        {"rightToLeftOverride", "Pay\u202Emoc.evil", "PayU+202Emoc.evil"},
        {"embeddingsAndOverrides", "\u202A\u202B\u202C\u202D", "U+202AU+202BU+202CU+202D"},
        {"isolates", "\u2066\u2067\u2068\u2069", "U+2066U+2067U+2068U+2069"},
        {"directionMarks", "\u061C\u200E\u200F", "U+061CU+200EU+200F"},
        {"lineAndParagraphSeparators", "a\u2028b\u2029c", "aU+2028bU+2029c"},
        {"zeroWidth", "ad\u200Bmin\u200C\u200D\uFEFF", "adU+200BminU+200CU+200DU+FEFF"},
        {"ordinaryText", "Caf\u00E9 \u2014 \u6771\u4EAC DOMAIN\\user 100%", "Caf\u00E9 \u2014 \u6771\u4EAC DOMAIN\\user 100%"},
    };
    return texts;
}

} // namespace kestrivane::testsupport
