#include "platform/camera/qt/QtCaptureStack.h"

#include "common/Error.h"
#include "platform/camera/qt/FrameDecoder.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCoreApplication>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>
#include <QVideoSink>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrivane::platform {

void pinGStreamerMediaBackend() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

namespace {

class QtCaptureInput : public CaptureInput {
public:
    explicit QtCaptureInput(std::unique_ptr<QCamera> made) : camera(std::move(made)) {}
    std::unique_ptr<QCamera> camera;
};

} // namespace

// Everything the posted start and stop work needs, shared with it.
struct QtCaptureStack::Pipeline {
    // The posted work's share of the pipeline. Work still pending when the application shuts
    // down is destroyed by Qt while it holds its event queue's lock, and destroying the
    // pipeline's objects then would wait for that lock: at shutdown the pipeline is left to the
    // process's end instead.
    struct Hold {
        std::shared_ptr<Pipeline> pipeline;
        Hold(std::shared_ptr<Pipeline> p) : pipeline(std::move(p)) {}
        Hold(const Hold&) = default;
        Hold(Hold&&) = default;
        ~Hold() {
            if (pipeline && QCoreApplication::closingDown())
                new std::shared_ptr<Pipeline>(std::move(pipeline));
        }
    };

    // Destroyed in reverse: the decoder (joining its worker) before the context its results are
    // posted to, the session before the camera and sink it refers to.
    QObject context;
    std::unique_ptr<QCamera> camera;
    QVideoSink sink;
    QMediaCaptureSession session;
    QPointer<QVideoSink> preview;
    CaptureStack::Delivery delivery;
    bool outputAdded = false;
    bool running = false;    // between startRunning() and stopRunning()
    bool attached = false;   // the camera is attached to the session: the stream flows
    int frames = 0;
    std::unique_ptr<FrameDecoder> decoder;

    ~Pipeline() {
        decoder.reset();
        session.setVideoSink(nullptr);
        session.setCamera(nullptr);
    }

    // Brings the session to what `running` asks for; posted, so it runs after the caller's event.
    static void settle(const std::shared_ptr<Pipeline>& pipeline) {
        QTimer::singleShot(0, QCoreApplication::instance(), [hold = Hold{pipeline}] {
            Pipeline* const p = hold.pipeline.get();
            if (p->running == p->attached || !p->camera)
                return;
            if (p->running) {
                p->session.setCamera(p->camera.get());
                p->camera->start();
            } else {
                p->camera->stop();
                p->session.setCamera(nullptr);
            }
            p->attached = p->running;
        });
    }
};

QtCaptureStack::QtCaptureStack() : pipeline_(std::make_shared<Pipeline>()) {}

QtCaptureStack::~QtCaptureStack() {
    // A stream still flowing is stopped by the posted work, which keeps the pipeline alive until
    // then; the delivery is cut now, so nothing reaches an owner that is gone.
    pipeline_->delivery = nullptr;
    pipeline_->preview = nullptr;
    if (pipeline_->attached || pipeline_->running) {
        pipeline_->running = false;
        Pipeline::settle(pipeline_);
    }
}

std::optional<VideoDevice> QtCaptureStack::defaultVideoDevice() {
    const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
    if (inputs.isEmpty())
        return std::nullopt;
    QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull())
        device = inputs.first();
    return VideoDevice{device.id().toStdString(), device.description().toStdString()};
}

std::unique_ptr<CaptureInput> QtCaptureStack::makeInput(const VideoDevice& device) {
    const QByteArray id = QByteArray::fromStdString(device.id);
    QCameraDevice chosen;
    for (const QCameraDevice& candidate : QMediaDevices::videoInputs())
        if (candidate.id() == id)
            chosen = candidate;
    if (chosen.isNull())
        throw Error("The camera is no longer connected.");
    // A V4L2 camera is a device node: open it once, so that a node that is busy or broken is
    // reported now with the system's reason (Qt's GStreamer backend reports nothing later).
    if (id.startsWith("/dev/")) {
        const int fd = ::open(id.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw PlatformError("errno", errno, std::strerror(errno));
        ::close(fd);
    }
    auto camera = std::make_unique<QCamera>(chosen);
    if (camera->error() != QCamera::NoError)
        throw Error(camera->errorString().toStdString());
    return std::make_unique<QtCaptureInput>(std::move(camera));
}

bool QtCaptureStack::canAddInput(const CaptureInput& input) {
    return !pipeline_->camera && dynamic_cast<const QtCaptureInput*>(&input) != nullptr;
}

void QtCaptureStack::addInput(std::unique_ptr<CaptureInput> input) {
    auto* ours = dynamic_cast<QtCaptureInput*>(input.get());
    if (!ours || pipeline_->camera)
        return;
    // Held, not attached: attaching starts the stream.
    pipeline_->camera = std::move(ours->camera);
}

bool QtCaptureStack::canAddCodeOutput() {
    return !pipeline_->outputAdded;
}

void QtCaptureStack::addCodeOutput() {
    if (pipeline_->outputAdded)
        return;
    Pipeline* pipeline = pipeline_.get();
    pipeline->outputAdded = true;
    pipeline->decoder = std::make_unique<FrameDecoder>(&pipeline->context, [pipeline](const auto& objects) {
        // Results of a frame decoded before the stop are dropped with the stop.
        if (pipeline->running && pipeline->delivery)
            pipeline->delivery(objects);
    });
    pipeline->session.setVideoSink(&pipeline->sink);
    QObject::connect(&pipeline->sink, &QVideoSink::videoFrameChanged, &pipeline->context,
                     [pipeline](const QVideoFrame& frame) {
                         if (!pipeline->running)
                             return;
                         ++pipeline->frames;
                         if (pipeline->preview)
                             pipeline->preview->setVideoFrame(frame);
                         pipeline->decoder->offer(frame);
                     });
}

void QtCaptureStack::setCodeDelivery(Delivery delivery) {
    pipeline_->delivery = std::move(delivery);
}

void QtCaptureStack::setPreview(QVideoSink* sink) {
    pipeline_->preview = sink;
}

void QtCaptureStack::startRunning() {
    if (pipeline_->running)
        return;
    pipeline_->running = true;
    Pipeline::settle(pipeline_);
}

void QtCaptureStack::stopRunning() {
    if (!pipeline_->running)
        return;
    pipeline_->running = false;
    Pipeline::settle(pipeline_);
}

bool QtCaptureStack::isRunning() const {
    return pipeline_->running;
}

int QtCaptureStack::framesReceived() const {
    return pipeline_->frames;
}

} // namespace kestrivane::platform

namespace kestrivane::platform {
QVideoSink* QtCaptureStack::frameSink() const {
    return &pipeline_->sink;
}
} // namespace kestrivane::platform
