/*
 * Turns a stream of recognised objects into a single callback, with completed_ as the one-way
 * latch shared by the success and failure paths. Each path sets it before calling out, so a
 * delivery or failure raised from inside stop() or a callback returns at once.
 */
#include "scanner/Coordinator.h"

#include "scanner/ScannerController.h"

#include <QThread>

#include <stdexcept>

namespace kestrivane::scanner {

Coordinator::Coordinator(TextCallback onCode, TextCallback onFailure, QObject* parent)
    : QObject(parent), onCode_(std::move(onCode)), onFailure_(std::move(onFailure)) {
    if (!onCode_ || !onFailure_)
        throw std::invalid_argument("A scanner coordinator needs both its code and its failure callback.");
}

void Coordinator::setController(ScannerController* controller) {
    controller_ = controller;
}

ScannerController* Coordinator::controller() const {
    return controller_.data();
}

void Coordinator::didOutput(const std::vector<platform::RecognisedObject>& objects) {
    // `completed` has no lock: the main thread is its only reader and writer.
    Q_ASSERT(QThread::currentThread() == thread());
    if (completed_ || objects.empty())
        return;
    const platform::RecognisedObject& first = objects.front();
    if (first.kind != platform::RecognisedObject::Kind::qrCode || !first.text)
        return;
    completed_ = true;
    const std::string text = *first.text; // a copy: the callbacks may end the delivery's owner
    // The QPointer turns null when the controller is destroyed, so a scan that has lost its
    // controller still reports its text.
    if (controller_)
        controller_->stop();
    onCode_(text);
}

void Coordinator::reportFailure(const std::string& message) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (completed_)
        return;
    completed_ = true;
    onFailure_(message);
}

} // namespace kestrivane::scanner
