#pragma once

#include <QImage>
#include <QString>

typedef struct _GstPlugin GstPlugin;

namespace kestrivane::test {

// The picture the fake camera shows from now on: fitted into its 1280x720 frame (centred on grey)
// and streamed as RGBx, or as I420 or YUY2 (as webcams deliver) when KESTRIVANE_FAKE_CAMERA_FORMAT
// says so at registration. Any thread; a running stream shows it from its next frame.
void setFakeCameraPicture(const QImage& picture);

// Registers the fake camera's device provider with this process's GStreamer, so that the next
// device listing (QMediaDevices::videoInputs()) includes "Kestrivane test camera". Call before Qt
// Multimedia first lists cameras. Initialises GStreamer if needed. True on success.
bool registerFakeCameraInProcess();

// For the plugin: registers the provider with `plugin`. Its picture is the file named by
// KESTRIVANE_FAKE_CAMERA_PICTURE when set, else a grey frame.
bool registerFakeCameraProvider(GstPlugin* plugin);

} // namespace kestrivane::test
