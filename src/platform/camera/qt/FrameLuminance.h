#pragma once

#include <QVideoFrame>

#include <cstdint>
#include <vector>

namespace kestrivane::platform {

// The luminance of a camera frame, one byte per pixel, rows `width` bytes apart.
struct LuminanceImage {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

// Reads a frame's luminance: for YUV formats plane 0 as it is, for RGB formats a weighted sum,
// anything else through QVideoFrame::toImage(). Maps the frame itself, so it may run on any
// thread. An empty image when the frame cannot be read.
LuminanceImage frameLuminance(QVideoFrame frame);

} // namespace kestrivane::platform
