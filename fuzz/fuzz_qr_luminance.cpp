// The QR decoder over arbitrary pictures: the first byte chooses the width (1 to 256 pixels),
// the rest are the luminance rows. Camera frames, screens and image files all reach it.
#include "qrdecode/QrDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int width = data[0] + 1;
    const int height = static_cast<int>((size - 1) / static_cast<std::size_t>(width));
    if (height == 0)
        return 0;
    const auto codes = kestrivane::qrdecode::decodeLuminance({data + 1, width, height, width});
    (void)kestrivane::qrdecode::firstText(codes);
    return 0;
}
