/*
 * Turns a video frame into tightly packed 8-bit grey. The pixel format selects one of three paths:
 * a weighted sum of colour bytes, a direct read of luma bytes, or a conversion through QImage. The
 * two layout helpers only say where the bytes sit; frameLuminance() maps the frame and walks its
 * rows. A failure returns the image while it is still empty, so a non-empty result has width times
 * height bytes.
 */
#include "platform/camera/qt/FrameLuminance.h"

#include <QImage>

#include <cstring>

namespace kestrivane::platform {

namespace {

using Format = QVideoFrameFormat::PixelFormat;

// Byte offsets of red, green and blue in a 4-byte pixel; the format names give the byte order.
struct RgbLayout {
    int r, g, b;
};

// Returns false, leaving the layout untouched, for formats that are not 4-byte RGB. BGRA stores
// blue first, so its red is at offset 2.
bool rgbLayout(Format format, RgbLayout& layout) {
    switch (format) {
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_ARGB8888_Premultiplied:
    case QVideoFrameFormat::Format_XRGB8888:
        layout = {1, 2, 3};
        return true;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
    case QVideoFrameFormat::Format_BGRX8888:
        layout = {2, 1, 0};
        return true;
    case QVideoFrameFormat::Format_ABGR8888:
    case QVideoFrameFormat::Format_XBGR8888:
        layout = {3, 2, 1};
        return true;
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888:
        layout = {0, 1, 2};
        return true;
    default:
        return false;
    }
}

// Where the luma byte of each pixel sits: first byte offset and the distance between pixels.
// Planar formats keep 8-bit luma in plane 0; 16-bit samples (little endian) give their high byte.
bool lumaLayout(Format format, int& offset, int& step) {
    // YUYV has luma at bytes 0, 2, 4 and UYVY at 1, 3, 5; AYUV puts alpha first, so luma is at 1,
    // 5, 9. A 16-bit sample 0x1234 is stored as 34 12, and offset 1 picks 0x12.
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
    case QVideoFrameFormat::Format_Y8:
        offset = 0, step = 1;
        return true;
    case QVideoFrameFormat::Format_Y16:
    case QVideoFrameFormat::Format_P010:
    case QVideoFrameFormat::Format_P016:
        offset = 1, step = 2;
        return true;
    case QVideoFrameFormat::Format_YUYV:
        offset = 0, step = 2;
        return true;
    case QVideoFrameFormat::Format_UYVY:
        offset = 1, step = 2;
        return true;
    case QVideoFrameFormat::Format_AYUV:
    case QVideoFrameFormat::Format_AYUV_Premultiplied:
        offset = 1, step = 4;
        return true;
    default:
        return false;
    }
}

} // namespace

LuminanceImage frameLuminance(QVideoFrame frame) {
    LuminanceImage out;
    if (!frame.isValid() || frame.width() <= 0 || frame.height() <= 0)
        return out;
    const Format format = frame.pixelFormat();
    RgbLayout rgb{};
    int offset = 0, step = 1;
    const bool isRgb = rgbLayout(format, rgb);
    const bool isLuma = !isRgb && lumaLayout(format, offset, step);

    if (!isRgb && !isLuma) {
        // This path needs no map() here, as toImage() reads the frame itself. The size is then
        // taken from the image, so that the buffer matches the rows copied.
        const QImage gray = frame.toImage().convertToFormat(QImage::Format_Grayscale8);
        if (gray.isNull())
            return out;
        out.width = gray.width();
        out.height = gray.height();
        out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
        // QImage aligns each line to 4 bytes, so a width of 30 has lines of 32; copying row by row
        // leaves the padding out.
        for (int y = 0; y < out.height; ++y)
            std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * out.width, gray.constScanLine(y),
                        static_cast<std::size_t>(out.width));
        return out;
    }
    // bits() and bytesPerLine() are valid only while the frame is mapped, so the copy must finish
    // before unmap().
    if (!frame.map(QVideoFrame::ReadOnly))
        return out;
    out.width = frame.width();
    out.height = frame.height();
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    const std::uint8_t* plane = frame.bits(0);
    const int stride = frame.bytesPerLine(0);
    for (int y = 0; y < out.height; ++y) {
        // Rows are stepped by the stride, which may exceed the bytes that the pixels need.
        const std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * out.width;
        if (isRgb) {
            // The weights add up to 256, so the shift by 8 keeps the sum within a byte: white
            // stays 255, and pure green gives 150 * 255 >> 8 = 149.
            for (int x = 0; x < out.width; ++x, row += 4)
                dst[x] = static_cast<std::uint8_t>((77 * row[rgb.r] + 150 * row[rgb.g] + 29 * row[rgb.b]) >> 8);
        } else if (step == 1) {
            // Formats with step 1 all have offset 0, so the row can be copied whole.
            std::memcpy(dst, row, static_cast<std::size_t>(out.width));
        } else {
            // In UYVY, pixel 3 is read from byte 1 + 3 * 2 = 7.
            for (int x = 0; x < out.width; ++x)
                dst[x] = row[offset + x * step];
        }
    }
    frame.unmap();
    return out;
}

} // namespace kestrivane::platform
