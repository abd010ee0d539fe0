/*
 * Takes a scanner from the camera permission to a running session, or to a failure message for the
 * coordinator. configure() goes straight on to prepare() when access is already granted; when it
 * is undecided, the user's answer leads there later, on the main thread. prepare() adds the input,
 * the code output, the code delivery and the preview in that order, and starts the session last.
 * stop() ends a running session.
 */
#include "scanner/ScannerController.h"

#include "common/Error.h"
#include "scanner/Coordinator.h"
#include "scanner/ScannerMessages.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QVideoSink>

namespace kestrivane::scanner {

using platform::CameraAccessAnswer;
using platform::CameraAuthorization;

ScannerController::ScannerController(std::shared_ptr<platform::CameraPermission> permission,
                                     std::shared_ptr<platform::CaptureStack> session, QObject* parent)
    : QObject(parent), permission_(std::move(permission)), session_(std::move(session)) {}

void ScannerController::setPreviewSink(QVideoSink* sink) {
    // Kept in either case, since prepare() passes it on when it builds the preview; a sink that
    // changes after that goes to the session directly as well.
    previewSink_ = sink;
    if (hasPreview_)
        session_->setPreview(sink);
}

void ScannerController::configure(Coordinator* delegate) {
    blackBackground_ = true;
    emit blackBackgroundChanged();

    switch (permission_->status()) {
    case CameraAuthorization::authorized:
        prepare(delegate);
        return;
    case CameraAuthorization::denied:
    case CameraAuthorization::restricted:
        delegate->reportFailure(std::string(messages::accessDisabled));
        return;
    case CameraAuthorization::notDetermined:
        break;
    }

    // The answer may come on any thread. It is moved to the main thread before anything is
    // looked at; by then the presenter may have removed the scanner, and then nothing happens.
    QPointer<ScannerController> controller(this);
    QPointer<Coordinator> coordinator(delegate);
    permission_->requestAccess([controller, coordinator](CameraAccessAnswer answer) {
        // The application object is the context because the controller may be gone by the time the
        // answer comes. Queuing also means that prepare() never runs inside configure() on this
        // path, even if the answer arrives at once on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [controller, coordinator, answer] {
                if (!controller || !coordinator)
                    return;
                switch (answer) {
                case CameraAccessAnswer::granted:
                    controller->prepare(coordinator);
                    break;
                case CameraAccessAnswer::refused:
                    coordinator->reportFailure(std::string(messages::accessRequired));
                    break;
                case CameraAccessAnswer::denied:
                    coordinator->reportFailure(std::string(messages::accessDisabled));
                    break;
                }
            },
            Qt::QueuedConnection);
    });
}

void ScannerController::prepare(Coordinator* delegate) {
    const std::optional<platform::VideoDevice> device = session_->defaultVideoDevice();
    if (!device) {
        delegate->reportFailure(std::string(messages::noCamera));
        return;
    }

    std::unique_ptr<platform::CaptureInput> input;
    // Only Error is turned into a message, with the system's description; other exceptions pass
    // through to the caller.
    try {
        input = session_->makeInput(*device);
    } catch (const Error& error) {
        delegate->reportFailure(messages::cameraOpenFailed(error.description()));
        return;
    }

    // A refusal below leaves what was added in the session, which is never started then.
    if (!session_->canAddInput(*input)) {
        delegate->reportFailure(std::string(messages::inputRefused));
        return;
    }
    session_->addInput(std::move(input));

    if (!session_->canAddCodeOutput()) {
        delegate->reportFailure(std::string(messages::outputRefused));
        return;
    }
    session_->addCodeOutput();

    // The session is shared and may outlive the coordinator, so the delivery holds it weakly and
    // drops the codes once it is gone.
    QPointer<Coordinator> coordinator(delegate);
    session_->setCodeDelivery([coordinator](const std::vector<platform::RecognisedObject>& objects) {
        if (coordinator)
            coordinator->didOutput(objects);
    });

    session_->setPreview(previewSink_);
    hasPreview_ = true;
    emit hasPreviewChanged();

    // Last, so that the first pictures already find the delivery and the preview in place.
    session_->startRunning();
}

void ScannerController::stop() {
    if (session_->isRunning())
        session_->stopRunning();
}

} // namespace kestrivane::scanner
