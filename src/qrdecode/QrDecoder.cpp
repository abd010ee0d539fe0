#include "qrdecode/QrDecoder.h"

#include "common/Error.h"

#include <QImage>
#include <QImageReader>
#include <QString>

#include <ZXing/ReadBarcode.h>

#include <algorithm>

namespace kestrivane::qrdecode {

namespace {

// Only QR codes; tryHarder also finds codes printed without their quiet zone and small codes in
// a large screenshot.
const ZXing::DecodeHints& hints() {
    static const ZXing::DecodeHints value =
        ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    return value;
}

// ZXing decodes a binary code's bytes into text as best it can; that text is garbage, so only
// content that is text by its own declaration counts as text.
bool carriesText(const ZXing::Result& result) {
    switch (result.contentType()) {
    case ZXing::ContentType::Text:
    case ZXing::ContentType::GS1:
    case ZXing::ContentType::ISO15434:
        return true;
    case ZXing::ContentType::Binary:
    case ZXing::ContentType::Mixed:
    case ZXing::ContentType::UnknownECI:
        return false;
    }
    return false;
}

std::vector<QrCode> read(const std::uint8_t* data, int width, int height, int stride) {
    const ZXing::ImageView view(data, width, height, ZXing::ImageFormat::Lum, stride);
    std::vector<QrCode> codes;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints())) {
        if (!result.isValid() || result.format() != ZXing::BarcodeFormat::QRCode)
            continue;
        QrCode code;
        if (carriesText(result))
            code.text = result.text();
        codes.push_back(std::move(code));
    }
    return codes;
}

} // namespace

std::vector<QrCode> decodeLuminance(const LuminanceView& plane) {
    if (!plane.data || plane.width <= 0 || plane.height <= 0 || plane.stride < plane.width)
        return {};
    std::vector<QrCode> codes = read(plane.data, plane.width, plane.height, plane.stride);
    if (!codes.empty())
        return codes;

    std::vector<std::uint8_t> inverted(static_cast<std::size_t>(plane.width) * plane.height);
    for (int y = 0; y < plane.height; ++y) {
        const std::uint8_t* row = plane.data + static_cast<std::ptrdiff_t>(y) * plane.stride;
        std::uint8_t* out = inverted.data() + static_cast<std::ptrdiff_t>(y) * plane.width;
        std::transform(row, row + plane.width, out, [](std::uint8_t v) { return static_cast<std::uint8_t>(255 - v); });
    }
    return read(inverted.data(), plane.width, plane.height, plane.width);
}

std::vector<QrCode> decodeImage(const QImage& image) {
    if (image.isNull())
        return {};
    if (image.format() == QImage::Format_Grayscale8)
        return decodeLuminance({image.constBits(), image.width(), image.height(), static_cast<int>(image.bytesPerLine())});
    // 32-bit pixels read directly (no copy for the usual screen and file formats), with our own
    // weighted sum: QImage's conversion to grey costs more than the decode of a 4K screenshot.
    // A transparent picture (a pasted or dragged PNG) is read as shown on a white page.
    const bool alpha = image.hasAlphaChannel();
    const QImage pixels = image.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const int width = pixels.width(), height = pixels.height();
    std::vector<std::uint8_t> luminance(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        std::uint8_t* out = luminance.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const QRgb p = in[x];
            const unsigned lum = (77u * qRed(p) + 150u * qGreen(p) + 29u * qBlue(p)) >> 8;
            out[x] = static_cast<std::uint8_t>(alpha ? std::min(255u, lum + 255u - qAlpha(p)) : lum);
        }
    }
    return decodeLuminance({luminance.data(), width, height, width});
}

std::optional<std::string> firstText(const std::vector<QrCode>& codes) {
    for (const QrCode& code : codes)
        if (code.text)
            return code.text;
    return std::nullopt;
}

std::vector<QrCode> decodeImageFile(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        throw Error("The image " + path.toStdString() + " could not be read: " + reader.errorString().toStdString());
    return decodeImage(image);
}

} // namespace kestrivane::qrdecode
