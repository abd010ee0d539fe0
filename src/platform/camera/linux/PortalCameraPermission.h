#pragma once

#include "platform/camera/CameraPermission.h"

#include <QDBusConnection>
#include <QObject>

namespace kestrivane::platform {

// Camera permission inside a Flatpak sandbox, through the desktop portal's Camera interface
// (org.freedesktop.portal.Camera on org.freedesktop.portal.Desktop). The portal keeps the user's
// decision; the app cannot read it without asking, so the status is "not determined" and every
// request goes to AccessCamera, which shows the prompt when the user has not decided yet:
//   - response 0: granted; response 1: the user refused; any other response (the prompt ended
//     otherwise): refused;
//   - the error org.freedesktop.portal.Error.NotAllowed (camera access disabled in the
//     desktop's settings, or by policy), or no portal answering: denied.
class PortalCameraPermission : public QObject, public CameraPermission {
    Q_OBJECT

public:
    explicit PortalCameraPermission(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    CameraAuthorization status() override { return CameraAuthorization::notDetermined; }
    // The answer arrives on this object's thread.
    void requestAccess(std::function<void(CameraAccessAnswer)> answer) override;

    // IsCameraPresent: whether the portal sees a camera at all; false when it cannot be asked.
    bool isCameraPresent() const;

private:
    QDBusConnection bus_;
};

} // namespace kestrivane::platform
