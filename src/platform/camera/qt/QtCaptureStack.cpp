#include "platform/camera/qt/QtCaptureStack.h"

#include "common/Error.h"
#include "platform/camera/qt/FrameDecoder.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QVideoSink>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace kestrivane::platform {

void pinGStreamerMediaBackend() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

namespace {

// The capture thread, started with the first stack and ended with the application.
class CaptureThread {
public:
    static CaptureThread& instance() {
        static CaptureThread* thread = new CaptureThread; // ended by the post routine, never freed
        return *thread;
    }
    // An object of the capture thread, for posting work there.
    QObject* context() { return context_; }
    bool isCurrent() const { return QThread::currentThread() == &thread_; }
    bool running() const { return !ended_; }

    // Runs `work` on the capture thread and waits for it.
    template <typename Work>
    void runAndWait(Work work) {
        if (isCurrent())
            work();
        else
            QMetaObject::invokeMethod(context_, std::move(work), Qt::BlockingQueuedConnection);
    }

private:
    CaptureThread() {
        thread_.setObjectName(QStringLiteral("camera capture"));
        thread_.start();
        context_ = new QObject;
        context_->moveToThread(&thread_);
        qAddPostRoutine([] { instance().end(); });
    }
    void end() {
        ended_ = true;
        thread_.quit();
        thread_.wait();
    }

    QThread thread_;
    QObject* context_ = nullptr;
    std::atomic<bool> ended_ = false;
};

class QtCaptureInput : public CaptureInput {
public:
    explicit QtCaptureInput(QCamera* made) : camera(made) {}
    // Made on the capture thread; handed to the pipeline, or deleted there.
    ~QtCaptureInput() override {
        if (QCamera* owned = camera.release())
            QMetaObject::invokeMethod(CaptureThread::instance().context(), [owned] { delete owned; });
    }
    std::unique_ptr<QCamera> camera;
};

} // namespace

// The shared state of one stack and the work posted for it. Its Qt objects belong to the capture
// thread and are made and destroyed there; everything marked "main" is read and written on the
// main thread only.
struct QtCaptureStack::Pipeline {
    std::unique_ptr<QMediaCaptureSession> session; // capture thread
    std::unique_ptr<QCamera> camera;               // capture thread
    std::unique_ptr<QVideoSink> sink;              // capture thread
    bool attached = false;                         // capture thread: the stream flows
    std::unique_ptr<FrameDecoder> decoder;         // made on main, offered frames on the capture thread

    std::atomic<bool> running = false; // set on main, read by the capture thread
    std::atomic<int> frames = 0;
    std::atomic<long long> mainNanoseconds = 0;

    bool hasCamera = false; // main
    bool outputAdded = false; // main
    CaptureStack::Delivery delivery; // main
    QPointer<QVideoSink> preview;    // main

    // The shared pointer's deleter: the Qt objects are destroyed on their own thread. At
    // shutdown (the capture thread ended, or Qt destroying posted work while it holds its event
    // queue's lock) the pipeline is left to the process's end instead.
    static void release(Pipeline* pipeline) {
        CaptureThread& thread = CaptureThread::instance();
        if (QCoreApplication::closingDown() || !thread.running())
            return;
        if (thread.isCurrent()) {
            delete pipeline;
            return;
        }
        QMetaObject::invokeMethod(thread.context(), [pipeline] { delete pipeline; });
    }

    ~Pipeline() {
        decoder.reset();
        if (session) {
            session->setVideoSink(nullptr);
            session->setCamera(nullptr);
        }
    }

    // Brings the session to what `running` asks for, on the capture thread, after the caller's
    // call has returned.
    static void settle(const std::shared_ptr<Pipeline>& pipeline) {
        QMetaObject::invokeMethod(
            CaptureThread::instance().context(),
            [pipeline] {
                Pipeline& p = *pipeline;
                const bool run = p.running;
                if (run == p.attached || !p.camera || !p.session)
                    return;
                if (run) {
                    p.session->setCamera(p.camera.get());
                    p.camera->start();
                } else {
                    p.camera->stop();
                    p.session->setCamera(nullptr);
                }
                p.attached = run;
            },
            Qt::QueuedConnection);
    }
};

QtCaptureStack::QtCaptureStack() : pipeline_(new Pipeline, &Pipeline::release) {
    Pipeline* p = pipeline_.get();
    CaptureThread::instance().runAndWait([p] {
        p->session = std::make_unique<QMediaCaptureSession>();
        p->sink = std::make_unique<QVideoSink>();
    });
}

QtCaptureStack::~QtCaptureStack() {
    // Nothing more reaches an owner that is gone; a stream still flowing is stopped by the posted
    // work, which keeps the pipeline alive until then.
    pipeline_->delivery = nullptr;
    pipeline_->preview = nullptr;
    if (pipeline_->running.exchange(false))
        Pipeline::settle(pipeline_);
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
    QCamera* camera = nullptr;
    QString error;
    CaptureThread::instance().runAndWait([&] {
        camera = new QCamera(chosen);
        if (camera->error() != QCamera::NoError) {
            error = camera->errorString();
            delete camera;
            camera = nullptr;
        }
    });
    if (!camera)
        throw Error(error.toStdString());
    return std::make_unique<QtCaptureInput>(camera);
}

bool QtCaptureStack::canAddInput(const CaptureInput& input) {
    return !pipeline_->hasCamera && dynamic_cast<const QtCaptureInput*>(&input) != nullptr;
}

void QtCaptureStack::addInput(std::unique_ptr<CaptureInput> input) {
    auto* ours = dynamic_cast<QtCaptureInput*>(input.get());
    if (!ours || pipeline_->hasCamera)
        return;
    pipeline_->hasCamera = true;
    // Held, not attached: attaching starts the stream.
    QCamera* camera = ours->camera.release();
    Pipeline* p = pipeline_.get();
    CaptureThread::instance().runAndWait([p, camera] { p->camera.reset(camera); });
}

bool QtCaptureStack::canAddCodeOutput() {
    return !pipeline_->outputAdded;
}

void QtCaptureStack::addCodeOutput() {
    if (pipeline_->outputAdded)
        return;
    pipeline_->outputAdded = true;
    const std::weak_ptr<Pipeline> weak = pipeline_;
    // Codes come back to the main thread; results of a frame decoded before the stop are dropped.
    pipeline_->decoder = std::make_unique<FrameDecoder>(QCoreApplication::instance(), [weak](const auto& objects) {
        if (const std::shared_ptr<Pipeline> p = weak.lock(); p && p->running && p->delivery)
            p->delivery(objects);
    });
    Pipeline* p = pipeline_.get();
    CaptureThread::instance().runAndWait([p, weak] {
        p->session->setVideoSink(p->sink.get());
        QObject::connect(p->sink.get(), &QVideoSink::videoFrameChanged, p->sink.get(), [p, weak](const QVideoFrame& frame) {
            if (!p->running || !frame.isValid() || !p->decoder)
                return;
            ++p->frames;
            p->decoder->offer(frame);
            // The preview's sink is the main thread's: the frame is shown from there.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, frame] {
                    QElapsedTimer timer;
                    timer.start();
                    const std::shared_ptr<Pipeline> shown = weak.lock();
                    if (shown && shown->running && shown->preview)
                        shown->preview->setVideoFrame(frame);
                    if (shown)
                        shown->mainNanoseconds += timer.nsecsElapsed();
                },
                Qt::QueuedConnection);
        });
    });
}

void QtCaptureStack::setCodeDelivery(Delivery delivery) {
    pipeline_->delivery = std::move(delivery);
}

void QtCaptureStack::setPreview(QVideoSink* sink) {
    pipeline_->preview = sink;
}

void QtCaptureStack::startRunning() {
    if (pipeline_->running.exchange(true))
        return;
    Pipeline::settle(pipeline_);
}

void QtCaptureStack::stopRunning() {
    if (!pipeline_->running.exchange(false))
        return;
    Pipeline::settle(pipeline_);
}

bool QtCaptureStack::isRunning() const {
    return pipeline_->running;
}

int QtCaptureStack::framesReceived() const {
    return pipeline_->frames;
}

std::chrono::nanoseconds QtCaptureStack::mainThreadTime() const {
    return std::chrono::nanoseconds(pipeline_->mainNanoseconds.load());
}

} // namespace kestrivane::platform
