/*
 * Checks a Base32 decoder that ignores case, spaces and pad signs wherever they stand, and an
 * encoder that writes no padding. The RFC 4648 vectors run through both directions, while a second
 * table lists input that is refused and the character the error must name. Text is upper-cased
 * before it is matched with the alphabet, so errors show the upper-case form and a few non-ASCII
 * letters decode as well.
 */
#include "otp/Base32.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrivane::otp {
namespace {

std::string decoded(std::string_view text) {
    // The decoded bytes live in a temporary, so they are copied into a string before it is
    // destroyed at the end of the statement.
    return std::string(Base32::decode(text).view());
}

std::string errorOf(std::string_view text) {
    try {
        Base32::decode(text);
    } catch (const Base32Error& error) {
        return error.character();
    }
    return "(no error)";
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// RFC 4648 section 10.
struct Rfc4648Vector {
    const char* plain;
    const char* encoded;
};
class Rfc4648 : public ::testing::TestWithParam<Rfc4648Vector> {};

TEST_P(Rfc4648, DecodesInEveryLenientSpelling) {
    const std::string encoded = GetParam().encoded;
    const std::string plain = GetParam().plain;
    EXPECT_EQ(decoded(encoded), plain);
    EXPECT_EQ(decoded(lower(encoded)), plain);

    std::string withoutPad = encoded;
    std::erase(withoutPad, '=');
    EXPECT_EQ(decoded(withoutPad), plain);
    // Pad signs go in front and in the middle: "MZXW6YQ" has 7 characters, is split after 3 and
    // becomes "==MZX=W6YQ".
    EXPECT_EQ(decoded("==" + withoutPad.substr(0, withoutPad.size() / 2) + "=" +
                      withoutPad.substr(withoutPad.size() / 2)),
              plain);

    std::string spaced;
    // Each character gets a space in front, the pad signs included, so runs of padding are broken
    // up too.
    for (char c : encoded) {
        spaced += ' ';
        spaced += c;
    }
    EXPECT_EQ(decoded(spaced + "  "), plain);
}

TEST_P(Rfc4648, EncodesWithoutFill) {
    std::string expected = GetParam().encoded;
    std::erase(expected, '=');
    const std::string plain = GetParam().plain;
    EXPECT_EQ(Base32::encode({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Rfc4648,
    ::testing::Values(Rfc4648Vector{"", ""}, Rfc4648Vector{"f", "MY======"}, Rfc4648Vector{"fo", "MZXQ===="},
                      Rfc4648Vector{"foo", "MZXW6==="}, Rfc4648Vector{"foob", "MZXW6YQ="},
                      Rfc4648Vector{"fooba", "MZXW6YTB"}, Rfc4648Vector{"foobar", "MZXW6YTBOI======"}),
    [](const auto& row) { return std::string("plain_") + (row.param.plain[0] ? row.param.plain : "empty"); });

TEST(Base32, LengthIsNotValidatedAndLeftoverBitsAreDiscarded) {
    // One character carries 5 bits, too few for a byte. Two carry 10, which give one byte with 2
    // bits left over, and eight carry 40, exactly five bytes.
    EXPECT_EQ(Base32::decode("M").size(), 0u);
    EXPECT_EQ(Base32::decode("MY").size(), 1u);
    EXPECT_EQ(Base32::decode("MZXW6YTB").size(), 5u);
    EXPECT_EQ(decoded("MZXW6YTBOI"), "foobar");
    // The eleventh character brings the total to 55 bits, still only six whole bytes. The result
    // is the same for A and 7, so leftover bits are dropped even when they are not zero.
    EXPECT_EQ(decoded("MZXW6YTBOIA"), "foobar");
    EXPECT_EQ(decoded("MZXW6YTBOI7"), "foobar");
    // "MY" and "MZ" differ only in the two bits left over.
    EXPECT_EQ(decoded("MY"), decoded("MZ"));
}

// Input with nothing to decode gives an empty result and is not an error.
TEST(Base32, EmptyAndPaddingOnlyDecodeToNothing) {
    for (const char* text : {"", " ", "=", " = = ", "========"})
        EXPECT_TRUE(Base32::decode(text).empty()) << "'" << text << "'";
}

TEST(Base32, MessageNamesTheCharacter) {
    try {
        Base32::decode("MZ-XW");
        FAIL() << "no error";
    } catch (const Base32Error& error) {
        EXPECT_EQ(error.description(), "Invalid Base32 character: -");
        EXPECT_EQ(error.errorCase(), Base32Error::Case::invalidCharacter);
    }
}

struct InvalidCase {
    const char* name;
    // This is a std::string because the nulByte row has a zero byte inside its text; a plain C
    // string would end there.
    std::string text;
    std::string character; // as reported, after upper-casing
};
class Invalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(Invalid, ReportsTheFirstOffendingUserPerceivedCharacter) {
    EXPECT_EQ(errorOf(GetParam().text), GetParam().character);
}

// Input is split into characters as a reader sees them, so several code points can be reported
// together: a flag is two, and E with a combining accent is refused although E alone is valid. A
// line feed followed by a carriage return does not join, so only the first is named. A byte that
// is not UTF-8 is reported as U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Characters, Invalid,
    ::testing::Values(InvalidCase{"hyphen", "MZXW-6", "-"}, InvalidCase{"digitOne", "MZ1XW", "1"},
                      InvalidCase{"digitZero", "0", "0"}, InvalidCase{"digitEight", "AB8", "8"},
                      InvalidCase{"digitNine", "9AB", "9"}, InvalidCase{"firstOfSeveral", "AB1-0", "1"},
                      InvalidCase{"tab", "AB\tCD", "\t"}, InvalidCase{"lineFeed", "AB\nCD", "\n"},
                      InvalidCase{"carriageReturn", "AB\rCD", "\r"},
                      // A carriage return and a line feed form one user-perceived character, also
                      // once the spaces and pad signs between them are dropped.
                      InvalidCase{"crlf", "AB\r\nCD", "\r\n"}, InvalidCase{"crSpaceLf", "AB\r =\nCD", "\r\n"},
                      InvalidCase{"lfcr", "AB\n\rCD", "\n"},
                      InvalidCase{"noBreakSpace", "AB\u00A0CD", "\u00A0"},
                      InvalidCase{"eAcuteUpperCased", "mzx\u00E9", "\u00C9"},
                      InvalidCase{"combiningMarkStaysWithItsLetter", "MZE\u0301XW", "E\u0301"},
                      InvalidCase{"lowerCaseWithCombiningMark", "mze\u0301", "E\u0301"},
                      InvalidCase{"flagEmoji", "MZ\U0001F1E9\U0001F1EA", "\U0001F1E9\U0001F1EA"},
                      InvalidCase{"asciiBeforeUnicode", "M.\u00E9", "."},
                      InvalidCase{"notUtf8", "MZ\xFF", "\uFFFD"},
                      InvalidCase{"nulByte", std::string("MZ\0X", 4), std::string(1, '\0')},
                      InvalidCase{"punctuation", "MZ!", "!"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Base32, EncodingReadsBackForEveryLengthAndByte) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 300; ++i) {
        // The cast wraps modulo 256. As 7 is odd, the first 256 steps reach each byte value once,
        // and the loop covers lengths from 1 to 300.
        bytes.push_back(static_cast<std::uint8_t>(255 - i * 7));
        const std::string text = Base32::encode(bytes);
        // This is the number of bits divided by 5, rounded up: one byte gives (8 + 4) / 5 = 2
        // characters and five bytes give 44 / 5 = 8.
        ASSERT_EQ(text.size(), (bytes.size() * 8 + 4) / 5);
        const SecureBytes back = Base32::decode(text);
        ASSERT_EQ(std::vector<std::uint8_t>(back.data(), back.data() + back.size()), bytes);
    }
}

TEST(Base32, LowerCaseLIsTheLetterL) {
    // The digit 1 is refused, so a lower-case l mistaken for it would throw here.
    EXPECT_EQ(decoded("l"), decoded("L"));
}

TEST(Base32, FullUnicodeUpperCasing) {
    // ß upper-cases to two letters S; the ligature ﬀ to FF; the long s to S.
    EXPECT_EQ(decoded("\u00DF\u00DF\u00DF\u00DF"), decoded("SSSSSSSS"));
    EXPECT_EQ(decoded("MZXW6YTB\uFB00"), decoded("MZXW6YTBFF"));
    EXPECT_EQ(decoded("\u017Fs"), decoded("SS"));
    // One letter grows into two, SS, which carry 10 bits and so give one byte. Without the
    // expansion there would be too few bits for any.
    EXPECT_EQ(Base32::decode("\u00DF").size(), 1u);
}

} // namespace
} // namespace kestrivane::otp
