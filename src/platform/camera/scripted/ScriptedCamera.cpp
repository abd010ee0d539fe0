/*
 * Plays the camera permission and the capture stack without hardware, following what the test has
 * set. A permission request is parked until answer() releases it, and a mutex covers the parked
 * callback and the request count, so the answer may come from another thread. The stack takes its
 * results from the script, and deliver() passes objects straight to the delivery set last.
 */
#include "platform/camera/scripted/ScriptedCamera.h"

#include "common/Error.h"

namespace kestrivane::platform {

void ScriptedCameraPermission::requestAccess(std::function<void(CameraAccessAnswer)> answer) {
    std::lock_guard lock(mutex_);
    ++requests_;
    // A new request replaces a callback still waiting, which then never runs, though both requests
    // count.
    pending_ = std::move(answer);
}

int ScriptedCameraPermission::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedCameraPermission::promptOpen() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(pending_);
}

void ScriptedCameraPermission::answer(CameraAccessAnswer value) {
    // The callback is moved out under the lock but runs after its release, so it may call
    // requestAccess() again without deadlocking.
    std::function<void(CameraAccessAnswer)> callback;
    {
        std::lock_guard lock(mutex_);
        callback = std::move(pending_);
        // A moved-from std::function has an unspecified state; the explicit null makes
        // promptOpen() false and a second answer() do nothing.
        pending_ = nullptr;
    }
    if (callback)
        callback(value);
}

namespace {
class ScriptedInput : public CaptureInput {};
} // namespace

std::optional<VideoDevice> ScriptedCaptureStack::defaultVideoDevice() {
    calls_.emplace_back("device");
    return script_.device;
}

std::unique_ptr<CaptureInput> ScriptedCaptureStack::makeInput(const VideoDevice&) {
    calls_.emplace_back("makeInput");
    // The call is already logged, so a failed attempt still shows in calls().
    if (script_.inputError)
        throw Error(*script_.inputError);
    return std::make_unique<ScriptedInput>();
}

bool ScriptedCaptureStack::canAddInput(const CaptureInput&) {
    return script_.acceptsInput && !input_;
}

void ScriptedCaptureStack::addInput(std::unique_ptr<CaptureInput> input) {
    calls_.emplace_back("addInput");
    input_ = std::move(input);
}

bool ScriptedCaptureStack::canAddCodeOutput() {
    return script_.acceptsOutput && !output_;
}

void ScriptedCaptureStack::addCodeOutput() {
    calls_.emplace_back("addCodeOutput");
    output_ = true;
}

void ScriptedCaptureStack::setCodeDelivery(Delivery delivery) {
    calls_.emplace_back("setCodeDelivery");
    delivery_ = std::move(delivery);
}

void ScriptedCaptureStack::setPreview(QVideoSink* sink) {
    calls_.emplace_back("setPreview");
    preview_ = sink;
}

void ScriptedCaptureStack::startRunning() {
    calls_.emplace_back("start");
    running_ = true;
}

void ScriptedCaptureStack::stopRunning() {
    calls_.emplace_back("stop");
    running_ = false;
}

void ScriptedCaptureStack::deliver(const std::vector<RecognisedObject>& objects) {
    // Runs on the calling thread before returning; without a delivery the objects are dropped.
    if (delivery_)
        delivery_(objects);
}

} // namespace kestrivane::platform
