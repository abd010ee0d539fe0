// The QR decoder over pictures made at test time: what it finds, in which order, and what it
// declares to carry no text.
#include "TestPictures.h"
#include "qrdecode/QrDecoder.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrivane::qrdecode {
namespace {

using test::TestPictures;

const std::string enrolLink =
    "kestrivaneauth://device-enrolment?server=https%3A%2F%2Fbroker.example&token=t0k3n&challenge=c4a11";
const std::string otpauth = "otpauth://totp/Example:mara@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";

// Bytes that are no text in any encoding a reader would guess.
std::string binaryBytes() {
    // Starts 0x80, 0xA5, 0xCA: the first byte cannot begin a UTF-8 character. As 37 is odd, the 64
    // computed values are all different. The zero and 0x01 set afterwards replace 0xEF and 0xCD,
    // adding control characters that plain text does not hold.
    std::string bytes;
    for (int i = 0; i < 64; ++i)
        bytes.push_back(static_cast<char>((i * 37 + 0x80) & 0xFF));
    bytes[3] = '\0';
    bytes[9] = '\x01';
    return bytes;
}

struct Case {
    const char* name;
    // Makes the picture in the folder and returns its file name.
    std::function<QString(TestPictures&)> make;
    // In reading order. An entry of nullopt is a code that was found but has no text; an empty
    // list means that no code was found at all.
    std::vector<QrCode> expected;
};

// The table holds functions instead of finished pictures, so a picture is made only when its own
// test runs, in that test's folder.
std::vector<Case> cases() {
    return {
        {"link", [](TestPictures& p) { return p.qr("link.png", enrolLink, {"-s", "6"}); }, {{enrolLink}}},
        {"otpauth_uri", [](TestPictures& p) { return p.qr("otp.png", otpauth, {"-s", "4"}); }, {{otpauth}}},
        {"two_side_by_side_left_first",
         [](TestPictures& p) {
             // Different texts in the two codes make a swapped order visible; with equal texts
             // this row would pass either way.
             p.qr("left.png", "left", {"-s", "6"});
             p.qr("right.png", "right", {"-s", "6"});
             return p.convert({"left.png", "right.png", "+append", "pair.png"});
         },
         {{"left"}, {"right"}}},
        {"two_stacked_top_first",
         [](TestPictures& p) {
             p.qr("top.png", "top", {"-s", "6"});
             p.qr("bottom.png", "bottom", {"-s", "6"});
             return p.convert({"top.png", "bottom.png", "-append", "stack.png"});
         },
         {{"top"}, {"bottom"}}},
        {"binary_content_has_no_text",
         [](TestPictures& p) { return p.qr("binary.png", binaryBytes(), {"-8", "-s", "6"}); },
         {{std::nullopt}}},
        {"light_on_dark",
         [](TestPictures& p) {
             p.qr("dark.png", enrolLink, {"-s", "6"});
             return p.convert({"dark.png", "-negate", "inverted.png"});
         },
         {{enrolLink}}},
        {"no_quiet_zone", [](TestPictures& p) { return p.qr("tight.png", enrolLink, {"-s", "6", "-m", "0"}); },
         {{enrolLink}}},
        {"transparent_background",
         [](TestPictures& p) { return p.qr("clear.png", otpauth, {"-s", "5", "--background=FFFFFF00"}); },
         {{otpauth}}},
        {"small_code_in_a_4k_screenshot",
         [](TestPictures& p) {
             // Drawn with the smallest -s of the table. At +2900+1500 it lies right of the panel
             // that ends at x 1800 and below the bar that ends at y 120, so its surroundings are
             // the plain light page.
             p.qr("small.png", enrolLink, {"-s", "3"});
             // A light page with a few dark panels and text, the code near the bottom right.
             return p.convert({"-size", "3840x2160", "xc:#f3f3f3", "-fill", "#20252b", "-draw",
                               "rectangle 0,0 3840,120", "-fill", "#d0d7de", "-draw", "rectangle 200,300 1800,1900",
                               "-fill", "#1f2328", "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-pointsize", "48", "-draw", "text 260,400 'Enrol a device'",
                               "small.png", "-geometry", "+2900+1500", "-composite", "screen.png"});
         },
         {{enrolLink}}},
        {"camera_like_jpeg",
         [](TestPictures& p) {
             // The grey padding, the slight blur and the lossy JPEG leave soft edges and no pure
             // black or white, unlike the other pictures.
             p.qr("photo.png", enrolLink, {"-s", "8"});
             return p.convert({"photo.png", "-background", "#808080", "-gravity", "center", "-extent", "1280x720",
                               "-blur", "0x1", "-quality", "70", "photo.jpg"});
         },
         {{enrolLink}}},
        {"no_code",
         [](TestPictures& p) { return p.convert({"-size", "640x480", "gradient:white-black", "plain.png"}); }, {}},
    };
}

// GoogleTest finds this by its argument's type and prints the row's name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Decoder : public testing::TestWithParam<Case> {};

TEST_P(Decoder, findsTheCodesInReadingOrder) {
    // Has to outlive the decoding below, as the file lies in its folder.
    TestPictures pictures;
    const QString file = GetParam().make(pictures);
    // Compares the whole list, so a missing code, an extra one or a wrong order fails alike.
    EXPECT_EQ(decodeImageFile(file), GetParam().expected);
}

// The name becomes the test's suffix, so it must be unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Table, Decoder, testing::ValuesIn(cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// May share the name Decoder with the fixture above, because the parameterised tests are
// registered as Table/Decoder. The result is nullopt both for codes without text and for no codes,
// so a caller cannot tell the two apart.
TEST(Decoder, firstTextSkipsCodesWithoutText) {
    EXPECT_EQ(firstText({{std::nullopt}, {"second"}, {"third"}}), "second");
    EXPECT_EQ(firstText({{std::nullopt}}), std::nullopt);
    EXPECT_EQ(firstText({}), std::nullopt);
}

TEST(Decoder, unreadableFileIsAnError) {
    TestPictures pictures;
    // A file that cannot be read throws, whereas a readable picture without a code gives an empty
    // list, as the no_code row expects.
    EXPECT_THROW(decodeImageFile(pictures.path("missing.png")), Error);
}

TEST(Decoder, emptyOrMalformedPlaneFindsNothing) {
    EXPECT_TRUE(decodeLuminance({}).empty());
    // Only one byte stands behind the claimed 4 by 4 plane. The decoder has to turn down the
    // stride of 2 before it reads pixels, or it would run past this variable.
    const std::uint8_t pixel = 0;
    EXPECT_TRUE(decodeLuminance({&pixel, 4, 4, 2}).empty()) << "stride shorter than a row";
    EXPECT_TRUE(decodeImage(QImage()).empty());
}

} // namespace
} // namespace kestrivane::qrdecode
