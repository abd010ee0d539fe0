// The fake camera as a GStreamer plugin, for an unmodified app: GST_PLUGIN_PATH names the
// folder of this library (with a private GST_REGISTRY, so that the user's cache is untouched).
#include "FakeCamera.h"

#include <gst/gst.h>

static gboolean plugin_init(GstPlugin* plugin) {
    return kestrivane::test::registerFakeCameraProvider(plugin) ? TRUE : FALSE;
}

#define PACKAGE "kestrivane"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kestrivanefakecamera,
                  "A test camera that replays a picture", plugin_init, "0.1", "Proprietary", "kestrivane",
                  "https://kestrivane.example")
