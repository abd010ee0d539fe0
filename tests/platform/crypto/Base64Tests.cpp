/*
 * Checks Base64 in its standard and URL-safe forms against fixed vectors, round trips over growing
 * inputs and malformed texts. Decoding returns an optional, so a refusal shows as std::nullopt and
 * not as empty bytes. The standard decoder is strict about fill and alphabet, while the URL-safe
 * one reads text with or without fill and in either alphabet.
 */
#include "TestBytes.h"
#include "platform/crypto/Base64.h"

#include <gtest/gtest.h>

namespace kestrivane::crypto {
namespace {

using test::bytesOf;
using test::fromHex;

struct EncodingCase {
    const char* name;
    Bytes bytes;
    const char* standard;
    const char* url;
};

// RFC 4648 section 10, plus bytes whose encoding uses "+" and "/".
const EncodingCase encodingCases[] = {
    {"empty", {}, "", ""},
    {"f", bytesOf("f"), "Zg==", "Zg"},
    {"fo", bytesOf("fo"), "Zm8=", "Zm8"},
    {"foo", bytesOf("foo"), "Zm9v", "Zm9v"},
    {"foob", bytesOf("foob"), "Zm9vYg==", "Zm9vYg"},
    {"fooba", bytesOf("fooba"), "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", bytesOf("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
    {"plusAndSlash", fromHex("fbff"), "+/8=", "-_8"},
    {"allHighBits", fromHex("fbeffe"), "++/+", "--_-"},
};

class Base64Encoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(Base64Encoding, EncodesAndDecodesBothForms) {
    const auto& c = GetParam();
    EXPECT_EQ(base64Encode(c.bytes), c.standard);
    EXPECT_EQ(base64urlEncode(c.bytes), c.url);
    // Comparing the optional with plain bytes also fails on std::nullopt, so the "empty" row tells
    // a successful empty result from a refusal.
    EXPECT_EQ(base64Decode(c.standard), c.bytes);
    EXPECT_EQ(base64urlDecode(c.url), c.bytes);
    // URL-safe reading also takes the padded form.
    std::string paddedUrl = c.url;
    // Fills up to a multiple of four: "Zg" becomes "Zg==" and "Zm8" becomes "Zm8=", while "" and
    // "Zm9v" stay unchanged.
    while (paddedUrl.size() % 4 != 0)
        paddedUrl += '=';
    EXPECT_EQ(base64urlDecode(paddedUrl), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Encoding, testing::ValuesIn(encodingCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Base64Encoding, UrlFormNeverHoldsPlusSlashOrFill) {
    Bytes bytes;
    // Counting down from 255 puts the high bits first, so even short prefixes need the special
    // characters: ff encodes as "_w", and ff fe fd as "__79".
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<std::uint8_t>(255 - i));
    // The bound is inclusive, so lengths 0 to 256 are tried and the endings with zero, one and two
    // leftover bytes come up in turn.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string text = base64urlEncode(prefix);
        ASSERT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        ASSERT_EQ(base64urlDecode(text), prefix);
        ASSERT_EQ(base64Decode(base64Encode(prefix)), prefix);
    }
}

struct RefusalCase {
    const char* name;
    const char* text;
};

// Several rows, such as "Z===" and "Zg=a", have a length divisible by four, so a length check
// alone cannot refuse them.
const RefusalCase standardRefusals[] = {
    {"missingFill", "Zg"},      {"shortFill", "Zg="},        {"threeFill", "Z==="},   {"onlyFill", "===="},
    {"fillInside", "Zg==Zg=="}, {"charAfterFill", "Zg=a"},   {"urlAlphabet", "-_8="}, {"lineBreak", "Zm9v\n"},
    {"space", "Zm 9v"},         {"nonAscii", "Zm9\xC3\xA9"},
};

class Base64Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Base64Refusal, StandardDecodingRefuses) {
    EXPECT_EQ(base64Decode(GetParam().text), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Malformed, Base64Refusal, testing::ValuesIn(standardRefusals),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Base64Refusal, NulInsideTextIsRefused) {
    // The explicit length keeps the NUL in the view. Without it the text would end at "Zm9" and be
    // refused just for its missing fill.
    EXPECT_EQ(base64Decode(std::string_view("Zm9\0", 4)), std::nullopt);
    EXPECT_EQ(base64urlDecode(std::string_view("Zm\0v", 4)), std::nullopt);
}

// One leftover character carries six bits, too few for a byte, so "Z" and "Zm9vY" are refused even
// though fill is optional here.
const RefusalCase urlRefusals[] = {
    {"oneCharLeft", "Z"},     {"fiveChars", "Zm9vY"},   {"space", "Zm9v YmFy"},
    {"fillInside", "Zg==Zg"}, {"foreignChar", "Zm9v*"},
};

class Base64urlRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Base64urlRefusal, UrlSafeDecodingRefuses) {
    EXPECT_EQ(base64urlDecode(GetParam().text), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Malformed, Base64urlRefusal, testing::ValuesIn(urlRefusals),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Base64urlDecoding, StandardAlphabetIsReadToo) {
    // "-" and "_" are mapped before standard decoding, so the standard characters still decode.
    EXPECT_EQ(base64urlDecode("+/8"), fromHex("fbff"));
    // Two fill characters are due, yet one is accepted here; the standard decoder refuses the same
    // text in the "shortFill" row.
    EXPECT_EQ(base64urlDecode("Zg="), bytesOf("f"));
}

} // namespace
} // namespace kestrivane::crypto
