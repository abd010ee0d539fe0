#pragma once

#include "platform/camera/CaptureStack.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

namespace kestrivane::scanner {

class ScannerController;

// Receives what the camera recognised and hands the presenting screen exactly one outcome: the
// text of the first QR code that carries text, or a failure message, whichever comes first.
// Everything after that first outcome is ignored. Main thread only.
class Coordinator : public QObject {
    Q_OBJECT

public:
    using TextCallback = std::function<void(const std::string&)>;

    // Both callbacks are required: std::invalid_argument when either is empty.
    Coordinator(TextCallback onCode, TextCallback onFailure, QObject* parent = nullptr);

    // The controller to stop once a code is read; held weakly.
    void setController(ScannerController* controller);
    ScannerController* controller() const;

    bool completed() const { return completed_; }

    // The capture output's delivery: looks at the first object only; a QR code with text ends
    // the scan (the controller is stopped first, then onCode runs). Anything else is ignored and
    // scanning goes on.
    void didOutput(const std::vector<platform::RecognisedObject>& objects);

    // A failure: onFailure with the message, unless an outcome was already delivered.
    void reportFailure(const std::string& message);

private:
    QPointer<ScannerController> controller_;
    TextCallback onCode_;
    TextCallback onFailure_;
    bool completed_ = false;
};

} // namespace kestrivane::scanner
