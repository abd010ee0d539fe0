#pragma once

#include "platform/camera/CameraPermission.h"
#include "platform/camera/CaptureStack.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrivane::platform {

// A permission whose status the test sets and whose prompt the test answers.
class ScriptedCameraPermission : public CameraPermission {
public:
    explicit ScriptedCameraPermission(CameraAuthorization status = CameraAuthorization::authorized)
        : status_(status) {}

    CameraAuthorization status() override { return status_; }
    void requestAccess(std::function<void(CameraAccessAnswer)> answer) override;

    void setStatus(CameraAuthorization status) { status_ = status; }
    int requests() const;
    bool promptOpen() const;
    // Answers the open prompt (on the calling thread, which may be any thread).
    void answer(CameraAccessAnswer value);

private:
    CameraAuthorization status_;
    mutable std::mutex mutex_;
    std::function<void(CameraAccessAnswer)> pending_;
    int requests_ = 0;
};

// What a ScriptedCaptureStack does, chosen by the test before the scanner is built.
struct CaptureScript {
    std::optional<VideoDevice> device = VideoDevice{"scripted", "Scripted camera"};
    std::optional<std::string> inputError; // makeInput throws with this description
    bool acceptsInput = true;
    bool acceptsOutput = true;
};

// A capture stack that follows a script and records every call by name, in order ("device",
// "makeInput", "addInput", "addCodeOutput", "setCodeDelivery", "setPreview", "start", "stop").
class ScriptedCaptureStack : public CaptureStack {
public:
    explicit ScriptedCaptureStack(CaptureScript script = {}) : script_(std::move(script)) {}

    std::optional<VideoDevice> defaultVideoDevice() override;
    std::unique_ptr<CaptureInput> makeInput(const VideoDevice& device) override;
    bool canAddInput(const CaptureInput& input) override;
    void addInput(std::unique_ptr<CaptureInput> input) override;
    bool canAddCodeOutput() override;
    void addCodeOutput() override;
    void setCodeDelivery(Delivery delivery) override;
    void setPreview(QVideoSink* sink) override;
    void startRunning() override;
    void stopRunning() override;
    bool isRunning() const override { return running_; }

    // The output recognised these objects: they go to the delivery, as the camera's would.
    void deliver(const std::vector<RecognisedObject>& objects);

    const std::vector<std::string>& calls() const { return calls_; }
    bool hasInput() const { return input_ != nullptr; }
    bool hasOutput() const { return output_; }
    bool hasDelivery() const { return static_cast<bool>(delivery_); }
    QVideoSink* preview() const { return preview_; }

private:
    CaptureScript script_;
    std::vector<std::string> calls_;
    std::unique_ptr<CaptureInput> input_;
    bool output_ = false;
    Delivery delivery_;
    QVideoSink* preview_ = nullptr;
    bool running_ = false;
};

} // namespace kestrivane::platform
