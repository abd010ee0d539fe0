// The real capture pipeline: a GStreamer device provider of our own lists a camera that replays a
// QR code, and Qt Multimedia's QCamera, QVideoSink, the frame decoder and the coordinator read it,
// exactly as from a webcam.
#include "FakeCamera.h"
#include "TestPictures.h"
#include "platform/camera/linux/DeviceNodeCameraPermission.h"
#include "platform/camera/qt/QtCaptureStack.h"
#include "scanner/ScannerHosting.h"
#include "scanner/ScannerMessages.h"

#include <QCameraDevice>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QPainter>
#include <QVideoSink>
#include <gtest/gtest.h>

#include <optional>

namespace kestrivane::scanner {
namespace {

const std::string link =
    "kestrivaneauth://device-enrolment?server=https%3A%2F%2Fbroker.example&token=t0k3n&challenge=c4a11";

// Runs the event loop until `done` or `ms` milliseconds have passed.
template <typename Predicate>
bool runUntil(Predicate done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void runFor(int ms) {
    runUntil([] { return false; }, ms);
}

// A 1280x720 camera picture: the code held up in front of a mid-grey background.
QImage cameraPicture(test::TestPictures& pictures) {
    const QImage code(pictures.qr("camera.png", link, {"-s", "6"}));
    QImage frame(1280, 720, QImage::Format_RGB32);
    frame.fill(QColor(0x70, 0x78, 0x80));
    QPainter painter(&frame);
    painter.drawImage((frame.width() - code.width()) / 2, (frame.height() - code.height()) / 2, code);
    return frame;
}

struct Recorder {
    std::vector<std::string> codes;
    std::vector<std::string> failures;
    bool done() const { return !codes.empty() || !failures.empty(); }
};

CameraBackend realBackend(std::shared_ptr<platform::QtCaptureStack> stack) {
    return {std::make_shared<platform::DeviceNodeCameraPermission>(), std::move(stack)};
}

TEST(RealPipeline, systemListsTheTestCamera) {
    bool found = false;
    for (const QCameraDevice& device : QMediaDevices::videoInputs())
        found = found || device.description() == QStringLiteral("Kestrivane test camera");
    EXPECT_TRUE(found);
}

TEST(RealPipeline, readsTheLinkOnceAndStops) {
    test::TestPictures pictures;
    test::setFakeCameraPicture(cameraPicture(pictures));
    auto stack = std::make_shared<platform::QtCaptureStack>();
    QVideoSink preview;
    int previewFrames = 0;
    QObject::connect(&preview, &QVideoSink::videoFrameChanged, [&] { ++previewFrames; });
    Recorder recorder;
    {
        HostedScanner scanner([&](const std::string& text) { recorder.codes.push_back(text); },
                              [&](const std::string& message) { recorder.failures.push_back(message); },
                              realBackend(stack), &preview);
        EXPECT_TRUE(stack->isRunning());
        ASSERT_TRUE(runUntil([&] { return recorder.done(); }, 15000)) << "no outcome within 15 s";
        EXPECT_EQ(recorder.failures, std::vector<std::string>{});
        EXPECT_EQ(recorder.codes, std::vector<std::string>{link});
        EXPECT_FALSE(stack->isRunning()) << "a read code stops the session";
        EXPECT_GT(previewFrames, 0) << "the preview showed the camera's picture";

        // The camera keeps its picture in view: nothing more is delivered, and no picture reaches
        // the preview or the decoder once the session is stopped.
        const int framesAtStop = stack->framesReceived();
        runFor(1000);
        EXPECT_EQ(recorder.codes.size(), 1u);
        EXPECT_EQ(stack->framesReceived(), framesAtStop);
    }
    runFor(500); // the posted detach runs after the scanner is gone
}

TEST(RealPipeline, keepsScanningWhileNoCodeIsInView) {
    test::TestPictures pictures;
    QImage empty(640, 480, QImage::Format_RGB32);
    empty.fill(QColor(0x40, 0x40, 0x40));
    test::setFakeCameraPicture(empty);
    auto stack = std::make_shared<platform::QtCaptureStack>();
    Recorder recorder;
    {
        HostedScanner scanner([&](const std::string& text) { recorder.codes.push_back(text); },
                              [&](const std::string& message) { recorder.failures.push_back(message); },
                              realBackend(stack));
        ASSERT_TRUE(runUntil([&] { return stack->framesReceived() >= 10; }, 15000)) << "no frames";
        EXPECT_FALSE(recorder.done());
        EXPECT_TRUE(stack->isRunning());

        // The code comes into view: it is read from the frames that follow.
        test::setFakeCameraPicture(cameraPicture(pictures));
        ASSERT_TRUE(runUntil([&] { return recorder.done(); }, 15000));
        EXPECT_EQ(recorder.codes, std::vector<std::string>{link});
    }
    runFor(500);
}

// The test camera as a plugin, found as GStreamer finds any plugin (GST_PLUGIN_PATH, with a
// private registry), showing the picture its environment names: how it feeds an unmodified app.
TEST(PluginCamera, readsThePictureNamedByTheEnvironment) {
    const QByteArray pluginDir = qgetenv("KESTRIVANE_TEST_CAMERA_PLUGIN_DIR");
    ASSERT_FALSE(pluginDir.isEmpty()) << "this run needs the plugin's folder";
    test::TestPictures pictures;
    const QString picture = pictures.qr("plugin.png", link, {"-s", "6"});
    // Before Qt Multimedia first starts GStreamer, which loads the plugin.
    qputenv("GST_PLUGIN_PATH", pluginDir);
    qputenv("GST_REGISTRY", pictures.path("registry.bin").toLocal8Bit());
    qputenv("KESTRIVANE_FAKE_CAMERA_PICTURE", picture.toLocal8Bit());

    auto stack = std::make_shared<platform::QtCaptureStack>();
    Recorder recorder;
    {
        HostedScanner scanner([&](const std::string& text) { recorder.codes.push_back(text); },
                              [&](const std::string& message) { recorder.failures.push_back(message); },
                              realBackend(stack));
        ASSERT_TRUE(runUntil([&] { return recorder.done(); }, 15000)) << "no outcome within 15 s";
        EXPECT_EQ(recorder.failures, std::vector<std::string>{});
        EXPECT_EQ(recorder.codes, std::vector<std::string>{link});
    }
    runFor(500);
}

TEST(NoCamera, noneListedReportsNoCameraWithoutMakingOne) {
    ASSERT_TRUE(QMediaDevices::videoInputs().isEmpty()) << "this run must list no camera";
    auto stack = std::make_shared<platform::QtCaptureStack>();
    Recorder recorder;
    HostedScanner scanner([&](const std::string& text) { recorder.codes.push_back(text); },
                          [&](const std::string& message) { recorder.failures.push_back(message); },
                          realBackend(stack));
    EXPECT_EQ(recorder.failures, std::vector<std::string>{std::string(messages::noCamera)});
    EXPECT_FALSE(stack->isRunning());
    runFor(300);
    EXPECT_EQ(stack->framesReceived(), 0) << "no test pattern streamed";
    EXPECT_TRUE(recorder.codes.empty());
}

} // namespace
} // namespace kestrivane::scanner

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before Qt Multimedia first lists cameras.
    kestrivane::platform::pinGStreamerMediaBackend();
    const bool inProcessCamera =
        qEnvironmentVariableIsEmpty("KESTRIVANE_TEST_NO_CAMERA") && qEnvironmentVariableIsEmpty("KESTRIVANE_TEST_CAMERA_PLUGIN_DIR");
    if (inProcessCamera && !kestrivane::test::registerFakeCameraInProcess()) {
        fprintf(stderr, "the test camera could not be registered\n");
        return 1;
    }
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // A scanner dismantled just before the application ends leaves its stop posted: the
    // application must still end (this once deadlocked in Qt's teardown of pending events).
    {
        auto stack = std::make_unique<kestrivane::platform::QtCaptureStack>();
        stack->addCodeOutput();
        stack->startRunning();
        stack->stopRunning();
    }
    return status;
}
