// Reading a QR code: ours against zbar on the same pictures, and what a camera frame costs the
// main thread. Run: build/default/bench/scan/scan_bench
#include "platform/camera/qt/FrameLuminance.h"
#include "platform/camera/qt/QtCaptureStack.h"
#include "qrdecode/QrDecoder.h"
#include "FakeCamera.h"

#include <QElapsedTimer>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <benchmark/benchmark.h>
#include <zbar.h>

#include <cstring>
#include <random>

namespace {

using namespace kestrivane;

// Each picture below carries this text, and both decoders' results are compared with it in full,
// so a partial or garbled read counts as a failure.
const std::string link =
    "kestrivaneauth://device-enrolment?server_url=https%3A%2F%2Fbroker.example.com&token=Zx81mQ0aL2&"
    "attestation_challenge=Y2hhbGxlbmdlLWZvci1iZW5jaA";

// The code as an image with `module` pixels per module and its quiet zone.
QImage codeImage(int module) {
    // A requested size of 0 by 0 gives the smallest matrix, one cell per module. The margin adds
    // four light cells on each side, and a decoder needs that border to find the code.
    const ZXing::BitMatrix matrix =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(link, 0, 0);
    QImage image(matrix.width() * module, matrix.height() * module, QImage::Format_RGB32);
    // Integer division maps each square of pixels to one cell: with module = 6, pixels 0 to 5 read
    // cell 0 and pixels 6 to 11 read cell 1.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, matrix.get(x / module, y / module) ? qRgb(20, 20, 24) : qRgb(245, 245, 240));
    return image;
}

// A camera's view: the code held up in front of a textured grey background, with sensor noise.
QImage cameraPicture() {
    QImage frame(1280, 720, QImage::Format_RGB32);
    // The fixed seed gives the same noise on each call, so the benchmarks that build this picture
    // separately work on equal pixels.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            // Squares of 40 pixels alternate between two greys: (0, 0) gives 110, (40, 0) gives
            // 130 and (40, 40) gives 110 again.
            const int base = 110 + ((x / 40 + y / 40) % 2) * 20;
            frame.setPixel(x, y, qRgb(base, base + 4, base + 8));
        }
    QPainter painter(&frame);
    const QImage code = codeImage(6);
    painter.drawImage((frame.width() - code.width()) / 2, (frame.height() - code.height()) / 2, code);
    // Drawing ends here because the loop below rewrites the same pixels directly through scanLine.
    painter.end();
    // The noise goes on after the code is drawn, so the code is as grainy as its background.
    for (int y = 0; y < frame.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
            // One offset serves all three channels, so a pixel changes in brightness and hardly in
            // hue. The clamp matters at the bright end: 245 + 12 = 257 is held at 255 instead of
            // spilling into the next channel.
            const int n = noise(random);
            row[x] = qRgb(std::clamp(qRed(row[x]) + n, 0, 255), std::clamp(qGreen(row[x]) + n, 0, 255),
                          std::clamp(qBlue(row[x]) + n, 0, 255));
        }
    }
    return frame;
}

// A 4K desktop: a page with a header, panels and text, and a small code in the corner.
QImage screenshot() {
    QImage screen(3840, 2160, QImage::Format_RGB32);
    screen.fill(QColor(0xf3, 0xf3, 0xf3));
    QPainter painter(&screen);
    painter.fillRect(0, 0, 3840, 120, QColor(0x20, 0x25, 0x2b));
    painter.fillRect(200, 300, 1600, 1600, QColor(0xd0, 0xd7, 0xde));
    painter.setPen(Qt::black);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    painter.setFont(font);
    for (int line = 0; line < 30; ++line)
        painter.drawText(2000, 300 + line * 52, QStringLiteral("Enrol this device with the Kestrivane Broker: step %1").arg(line));
    // Drawn last, so that the code and its light border cover any text running underneath.
    painter.drawImage(2900, 1500, codeImage(3));
    return screen;
}

// An RGBX frame, as the camera delivers it.
QVideoFrame cameraFrame(const QImage& picture) {
    const QImage rgbx = picture.convertToFormat(QImage::Format_RGBX8888);
    QVideoFrame frame(QVideoFrameFormat(rgbx.size(), QVideoFrameFormat::Format_RGBX8888));
    // The frame's memory can be reached through bits() only while it is mapped, so the copy has to
    // sit between map and unmap.
    frame.map(QVideoFrame::WriteOnly);
    // Rows are copied one at a time because the frame's bytesPerLine may be larger than the 4
    // bytes per pixel of the picture.
    for (int y = 0; y < rgbx.height(); ++y)
        std::memcpy(frame.bits(0) + static_cast<std::ptrdiff_t>(y) * frame.bytesPerLine(0), rgbx.constScanLine(y),
                    static_cast<std::size_t>(rgbx.width()) * 4);
    frame.unmap();
    return frame;
}

// The zbar benchmarks call this before their loops, so their times leave out the colour
// conversion.
QImage grayOf(const QImage& picture) {
    return picture.convertToFormat(QImage::Format_Grayscale8);
}

// zbar over one luminance plane, QR codes only; the number of codes with the link.
int zbarScan(zbar::zbar_image_scanner_t* scanner, const QImage& gray) {
    // zbar wants the rows packed.
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(gray.width()) * gray.height());
    // QImage aligns each scan line to 4 bytes, so a width of 1281 would take 1284 bytes a row.
    // Copying width bytes per row drops that padding.
    for (int y = 0; y < gray.height(); ++y)
        std::memcpy(packed.data() + static_cast<std::size_t>(y) * gray.width(), gray.constScanLine(y),
                    static_cast<std::size_t>(gray.width()));
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, static_cast<unsigned>(gray.width()), static_cast<unsigned>(gray.height()));
    // The null handler leaves ownership with `packed`, which must therefore outlive the image; the
    // image is destroyed before the function returns.
    zbar::zbar_image_set_data(image, packed.data(), packed.size(), nullptr);
    zbar::zbar_scan_image(scanner, image);
    int found = 0;
    // Each matching symbol adds 1 and other text adds 0. Callers demand exactly 1, so a missed
    // code and a double report both fail.
    for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image); symbol;
         symbol = zbar::zbar_symbol_next(symbol))
        found += zbar::zbar_symbol_get_data(symbol) == link;
    zbar::zbar_image_destroy(image);
    return found;
}

// The caller owns the scanner and must destroy it. ZBAR_NONE addresses all symbologies at once, so
// the general switch-off has to come first; in the other order it would disable QR again.
zbar::zbar_image_scanner_t* qrOnlyScanner() {
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    return scanner;
}

// Looks at the first code only; an empty result counts as not read.
bool ourLink(const std::vector<qrdecode::QrCode>& codes) {
    return !codes.empty() && codes.front().text == link;
}

// The timed part covers both taking the luminance out of the frame and decoding it; building the
// frame stays outside.
void BM_CameraFrame_Ours(benchmark::State& state) {
    const QVideoFrame frame = cameraFrame(cameraPicture());
    for (auto _ : state) {
        const platform::LuminanceImage luminance = platform::frameLuminance(frame);
        const auto codes = qrdecode::decodeLuminance({luminance.pixels.data(), luminance.width, luminance.height, luminance.width});
        if (!ourLink(codes))
            state.SkipWithError("the code was not read");
        benchmark::DoNotOptimize(codes);
    }
}

void BM_CameraFrame_Zbar(benchmark::State& state) {
    const QImage gray = grayOf(cameraPicture());
    zbar::zbar_image_scanner_t* scanner = qrOnlyScanner();
    for (auto _ : state)
        if (zbarScan(scanner, gray) != 1)
            state.SkipWithError("the code was not read");
    zbar::zbar_image_scanner_destroy(scanner);
}

// The decoder receives the colour picture, so any conversion it needs falls inside the measured
// time.
void BM_Screenshot4K_Ours(benchmark::State& state) {
    const QImage screen = screenshot();
    for (auto _ : state) {
        const auto codes = qrdecode::decodeImage(screen);
        if (!ourLink(codes))
            state.SkipWithError("the code was not read");
        benchmark::DoNotOptimize(codes);
    }
}

void BM_Screenshot4K_Zbar(benchmark::State& state) {
    const QImage gray = grayOf(screenshot());
    zbar::zbar_image_scanner_t* scanner = qrOnlyScanner();
    for (auto _ : state)
        if (zbarScan(scanner, gray) != 1)
            state.SkipWithError("the code was not read");
    zbar::zbar_image_scanner_destroy(scanner);
}

// What a camera frame costs the main thread: the real pipeline, fed by the test camera at 30
// frames a second for two seconds a round, with the frames reaching the capture thread, the
// decoding worker and the preview; the main thread only shows each frame in the preview.
void BM_CameraFrame_MainThread(benchmark::State& state) {
    test::setFakeCameraPicture(cameraPicture());
    long long frames = 0;
    std::chrono::nanoseconds mainThread{0};
    for (auto _ : state) {
        // Each round builds and tears down its own stack, so the totals are summed in variables
        // outside the loop.
        platform::QtCaptureStack stack;
        QVideoSink preview;
        const auto device = stack.defaultVideoDevice();
        if (!device) {
            state.SkipWithError("the test camera is not listed");
            break;
        }
        stack.addInput(stack.makeInput(*device));
        stack.addCodeOutput();
        stack.setPreview(&preview);
        stack.startRunning();
        QElapsedTimer timer;
        timer.start();
        // No event loop runs here, so events for the main thread are handled by hand until two
        // seconds have passed.
        while (timer.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        stack.stopRunning();
        frames += stack.framesReceived();
        mainThread += stack.mainThreadTime();
    }
    // Without this check the division below would be by zero.
    if (frames == 0) {
        state.SkipWithError("no frames");
        return;
    }
    state.counters["frames"] = static_cast<double>(frames);
    // The result is the average over all rounds: 6 ms of main-thread time over 120 frames would
    // give 50. The floating-point duration keeps fractions of a microsecond.
    state.counters["main_thread_us_per_frame"] =
        std::chrono::duration<double, std::micro>(mainThread).count() / static_cast<double>(frames);
}

BENCHMARK(BM_CameraFrame_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraFrame_Zbar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Screenshot4K_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Screenshot4K_Zbar)->Unit(benchmark::kMillisecond);
// The count is fixed because a round lasts two seconds whatever the code costs. The counters carry
// the result, not the reported time.
BENCHMARK(BM_CameraFrame_MainThread)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen when QGuiApplication is constructed, so the default must be
    // set before that. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::pinGStreamerMediaBackend();
    test::registerFakeCameraInProcess();
    // Drawing text and processing events need this object, so it must exist before any benchmark
    // runs. It also removes Qt's own options from argv before the benchmark library parses the
    // rest.
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
