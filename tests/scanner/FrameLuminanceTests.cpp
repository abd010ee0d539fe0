// Camera frames of every layout the capture stack meets: the luminance read from each must be
// the picture's, or the code in it is not found.
#include "TestPictures.h"
#include "platform/camera/qt/FrameLuminance.h"
#include "qrdecode/QrDecoder.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <gtest/gtest.h>

#include <cstring>

namespace kestrivane::platform {
namespace {

const std::string text = "kestrivaneauth://workspace-login?server=https%3A%2F%2Fbroker.example&opaque=frame";

using Format = QVideoFrameFormat::PixelFormat;

// Writes a grey picture into a frame of `format`: RGB formats get the grey in each colour
// byte, YUV formats the grey as luma and neutral chroma.
QVideoFrame frameOf(const QImage& gray, Format format) {
    QVideoFrame frame(QVideoFrameFormat(gray.size(), format));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const int w = gray.width(), h = gray.height();
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        std::uint8_t* bits = frame.bits(plane);
        const int stride = frame.bytesPerLine(plane);
        const int rows = plane == 0 ? h : (format == QVideoFrameFormat::Format_YUV422P ? h : (h + 1) / 2);
        for (int y = 0; y < rows; ++y)
            std::memset(bits + static_cast<std::ptrdiff_t>(y) * stride, 128, static_cast<std::size_t>(stride));
    }
    std::uint8_t* bits = frame.bits(0);
    const int stride = frame.bytesPerLine(0);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = gray.constScanLine(y);
        std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
            const std::uint8_t v = in[x];
            switch (format) {
            case QVideoFrameFormat::Format_RGBX8888:
            case QVideoFrameFormat::Format_XBGR8888:
            case QVideoFrameFormat::Format_BGRA8888:
            case QVideoFrameFormat::Format_ARGB8888:
                // Alpha (or padding) opaque at its own position, colour bytes grey: a wrong
                // offset reads 255 everywhere and finds no code.
                std::memset(row + 4 * x, v, 4);
                row[4 * x + (format == QVideoFrameFormat::Format_RGBX8888 || format == QVideoFrameFormat::Format_BGRA8888 ? 3 : 0)] = 255;
                break;
            case QVideoFrameFormat::Format_YUYV:
                row[2 * x] = v;
                break;
            case QVideoFrameFormat::Format_UYVY:
                row[2 * x + 1] = v;
                break;
            case QVideoFrameFormat::Format_Y16:
            case QVideoFrameFormat::Format_P016:
                row[2 * x] = 0x5A, row[2 * x + 1] = v;
                break;
            default:
                row[x] = v;
                break;
            }
        }
    }
    frame.unmap();
    return frame;
}

class Frames : public testing::TestWithParam<Format> {};

TEST_P(Frames, keepTheirCodeReadable) {
    test::TestPictures pictures;
    const QImage code = QImage(pictures.qr("frame.png", text, {"-s", "5"})).convertToFormat(QImage::Format_Grayscale8);
    // An odd width, so that a frame's row padding is not the image's.
    const QImage gray = code.copy(0, 0, code.width() + 1, code.height()).convertToFormat(QImage::Format_Grayscale8);
    const QVideoFrame frame = frameOf(gray, GetParam());
    ASSERT_TRUE(frame.isValid());

    const LuminanceImage luminance = frameLuminance(frame);
    ASSERT_EQ(luminance.width, gray.width());
    ASSERT_EQ(luminance.height, gray.height());
    const auto codes = qrdecode::decodeLuminance({luminance.pixels.data(), luminance.width, luminance.height, luminance.width});
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].text, text);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Frames,
                         testing::Values(QVideoFrameFormat::Format_RGBX8888, QVideoFrameFormat::Format_XBGR8888,
                                         QVideoFrameFormat::Format_BGRA8888, QVideoFrameFormat::Format_ARGB8888,
                                         QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::Format_NV12,
                                         QVideoFrameFormat::Format_YUYV, QVideoFrameFormat::Format_UYVY,
                                         QVideoFrameFormat::Format_Y8, QVideoFrameFormat::Format_Y16),
                         [](const auto& row) {
                             return QVideoFrameFormat::pixelFormatToString(row.param).remove(QLatin1Char('_')).toStdString();
                         });

TEST(Frames, invalidFrameHasNoLuminance) {
    EXPECT_TRUE(frameLuminance(QVideoFrame()).pixels.empty());
}

} // namespace
} // namespace kestrivane::platform
