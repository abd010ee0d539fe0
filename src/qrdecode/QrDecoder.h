#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QImage;
class QString;

namespace kestrivane::qrdecode {

// One QR code found in a picture. `text` is absent when the code carries no text (binary
// content, or text in an encoding that cannot be read as UTF-8).
struct QrCode {
    std::optional<std::string> text;
    bool operator==(const QrCode&) const = default;
};

// A plane of 8-bit luminance, one byte per pixel, rows `stride` bytes apart. Not owned.
struct LuminanceView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// The QR codes in a luminance plane, in reading order (top to bottom, then left to right). Dark
// codes on a light ground are looked for first; when none is found the plane is inverted and
// read again, so that a light code on a dark ground (a dark-mode web page) is found too.
// Stateless and safe to call from any thread.
std::vector<QrCode> decodeLuminance(const LuminanceView& plane);

// The same for an image of any format (converted to luminance first).
std::vector<QrCode> decodeImage(const QImage& image);

// The text of the first code, in reading order, that carries text; nullopt when there is none.
std::optional<std::string> firstText(const std::vector<QrCode>& codes);

// Reads an image file and its QR codes. Throws kestrivane::Error when the file cannot be read
// as an image ("The image <path> could not be read: <reason>").
std::vector<QrCode> decodeImageFile(const QString& path);

} // namespace kestrivane::qrdecode
