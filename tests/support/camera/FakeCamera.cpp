/*
 * Registers a GStreamer device provider that lists one live camera, which replays a still picture
 * at a fixed frame rate. setFakeCameraPicture() fits an image into the frame, encodes it in the
 * chosen layout and publishes it as the current picture; each stream's needData() takes that
 * picture and pushes a copy into its appsrc. The picture can thus change while streams run. The
 * layout cannot: registration settles it before encoding the first picture, because the caps and
 * the frame bytes must agree.
 */
#include "FakeCamera.h"

#include <gst/gst.h>

#include <QByteArray>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrivane::test {

namespace {

constexpr int framesPerSecond = 30;

// The camera's one resolution: what it lists is what it streams, whatever picture it shows.
constexpr int cameraWidth = 1280;
constexpr int cameraHeight = 720;

// The layout the camera streams in: RGBx (what videoconvert gives), or what webcams themselves
// deliver: I420 (planar, after jpegdec for MJPEG cameras) and YUY2 (packed). Chosen by
// KESTRIVANE_FAKE_CAMERA_FORMAT when the provider is registered.
enum class Layout { rgbx, i420, yuy2 };

// Read without a lock, so it must be settled before any stream starts.
Layout& layout() {
    static Layout value = Layout::rgbx;
    return value;
}

const char* layoutName() {
    switch (layout()) {
    case Layout::i420:
        return "I420";
    case Layout::yuy2:
        return "YUY2";
    case Layout::rgbx:
        break;
    }
    return "RGBx";
}

// One frame's bytes in the camera's layout.
QByteArray encode(const QImage& rgbx) {
    const int w = rgbx.width(), h = rgbx.height();
    // Integer luma in video range, where adding 128 rounds the division. Black gives 128 / 256 +
    // 16 = 16 and white gives 56228 / 256 + 16 = 235.
    const auto luma = [](QRgb p) { return static_cast<char>((66 * qRed(p) + 129 * qGreen(p) + 25 * qBlue(p) + 128) / 256 + 16); };
    switch (layout()) {
    case Layout::i420: {
        // A full-size luma plane is followed by two quarter-size chroma planes, 1382400 bytes for
        // 1280x720. Only luma is written; chroma stays at the neutral 128, so the picture streams
        // without colour.
        QByteArray bytes(w * h * 3 / 2, char(128));
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(rgbx.constScanLine(y));
            for (int x = 0; x < w; ++x)
                bytes[y * w + x] = luma(row[x] | 0xFF000000u);
        }
        return bytes;
    }
    case Layout::yuy2: {
        // Each pixel has its luma in the even byte and a shared chroma sample in the odd one, so
        // pixel 3 of the first row writes byte 6. The odd bytes keep the neutral 128.
        QByteArray bytes(w * h * 2, char(128));
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(rgbx.constScanLine(y));
            for (int x = 0; x < w; ++x)
                bytes[(y * w + x) * 2] = luma(row[x]);
        }
        return bytes;
    }
    case Layout::rgbx:
        break;
    }
    QByteArray bytes(w * h * 4, Qt::Uninitialized);
    // Copying by scan line packs the rows without relying on the stride QImage uses.
    for (int y = 0; y < h; ++y)
        memcpy(bytes.data() + y * w * 4, rgbx.constScanLine(y), static_cast<size_t>(w) * 4);
    return bytes;
}

// Not changed once published: a new picture replaces the whole object, so size and bytes stay
// consistent for readers.
struct Picture {
    int width = cameraWidth;
    int height = cameraHeight;
    QByteArray rgbx = QByteArray(cameraWidth * cameraHeight * 4, char(0x80)); // in the camera's layout
};

// Guards the pointer only. Readers copy the shared_ptr under the lock and read the bytes after
// releasing it.
std::mutex pictureMutex;
std::shared_ptr<const Picture> currentPicture = std::make_shared<Picture>();

std::shared_ptr<const Picture> picture() {
    std::lock_guard lock(pictureMutex);
    return currentPicture;
}

// The caller owns the returned caps and must unref them.
GstCaps* capsOf(const Picture& p) {
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, layoutName(), "width", G_TYPE_INT, p.width,
                               "height", G_TYPE_INT, p.height, "framerate", GST_TYPE_FRACTION, framesPerSecond, 1,
                               nullptr);
}

// One stream's pacing: need-data comes as fast as the pipeline takes buffers; a live camera
// delivers one per frame interval, and the sink drops frames that come early.
struct Stream {
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

// Sleeps on the thread that emits need-data, which holds the pipeline to the camera's pace.
void needData(GstElement* source, guint, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    std::this_thread::sleep_until(stream->next);
    // Advancing from the previous deadline, not from the current time, keeps copying time from
    // adding up as drift. The step is 33333 microseconds; a stream that has fallen behind pushes
    // without waiting until it catches up.
    stream->next += std::chrono::microseconds(1000000 / framesPerSecond);
    // Holding this reference keeps the bytes alive if another picture is published during the
    // copy.
    const std::shared_ptr<const Picture> p = picture();
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, static_cast<gsize>(p->rgbx.size()), nullptr);
    gst_buffer_fill(buffer, 0, p->rgbx.constData(), static_cast<gsize>(p->rgbx.size()));
    GstFlowReturn result = GST_FLOW_OK;
    g_signal_emit_by_name(source, "push-buffer", buffer, &result);
    // The push-buffer signal, unlike gst_app_src_push_buffer(), does not take over the caller's
    // reference.
    gst_buffer_unref(buffer);
}

GstElement* makeSource(const gchar* name) {
    GstElement* source = gst_element_factory_make("appsrc", name);
    if (!source)
        return nullptr;
    GstCaps* caps = capsOf(*picture());
    // The buffers carry no timestamps of their own, so do-timestamp has appsrc stamp them as they
    // arrive.
    g_object_set(source, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, nullptr);
    gst_caps_unref(caps);
    // The signal connection owns the Stream: its destroy notify deletes it when the handler goes
    // away with the element. Each source therefore has its own pacing.
    auto* stream = new Stream;
    g_signal_connect_data(source, "need-data", G_CALLBACK(needData), stream,
                          [](gpointer data, GClosure*) { delete static_cast<Stream*>(data); }, GConnectFlags(0));
    return source;
}

// The device.
struct FakeDevice {
    // The parent has to be the first member, since GObject casts between the two by address.
    GstDevice parent;
};
struct FakeDeviceClass {
    GstDeviceClass parent_class;
};
// The macro generates fake_device_get_type() and expects fake_device_class_init() and
// fake_device_init() under exactly these names.
G_DEFINE_TYPE(FakeDevice, fake_device, GST_TYPE_DEVICE)

GstElement* fakeDeviceCreateElement(GstDevice*, const gchar* name) {
    return makeSource(name);
}
void fake_device_class_init(FakeDeviceClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = fakeDeviceCreateElement;
}
void fake_device_init(FakeDevice*) {}

// Returns a floating reference, which the caller must sink. The object keeps its own hold on the
// caps and its own copy of the properties, so both locals are released.
GstDevice* newDevice() {
    GstCaps* caps = capsOf(*picture());
    GstStructure* properties = gst_structure_new("properties", "device.path", G_TYPE_STRING, "kestrivane-test-camera",
                                                 "device.api", G_TYPE_STRING, "kestrivane", nullptr);
    auto* device = static_cast<GstDevice*>(g_object_new(fake_device_get_type(), "display-name", "Kestrivane test camera",
                                                        "device-class", "Video/Source", "caps", caps, "properties",
                                                        properties, nullptr));
    gst_caps_unref(caps);
    gst_structure_free(properties);
    return device;
}

// The provider: one device, always there.
struct FakeProvider {
    GstDeviceProvider parent;
};
struct FakeProviderClass {
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(FakeProvider, fake_provider, GST_TYPE_DEVICE_PROVIDER)

GList* fakeProviderProbe(GstDeviceProvider*) {
    // Sinking turns the floating reference into a real one, which passes to the caller along with
    // the list.
    return g_list_append(nullptr, gst_object_ref_sink(newDevice()));
}
void fake_provider_class_init(FakeProviderClass* klass) {
    auto* provider = GST_DEVICE_PROVIDER_CLASS(klass);
    // Only probing is implemented, not start, so the camera is found by listing and no arrival or
    // removal is announced.
    provider->probe = fakeProviderProbe;
    gst_device_provider_class_set_static_metadata(provider, "Kestrivane test camera provider", "Video/Source",
                                                  "Lists one camera that replays a picture", "Kestrivane");
}
void fake_provider_init(FakeProvider*) {}

gboolean registerStatic(GstPlugin* plugin) {
    return registerFakeCameraProvider(plugin) ? TRUE : FALSE;
}

} // namespace

void setFakeCameraPicture(const QImage& source) {
    // Fitted into the camera's frame, centred on grey.
    QImage rgbx(cameraWidth, cameraHeight, QImage::Format_RGBX8888);
    rgbx.fill(QColor(0x80, 0x80, 0x80));
    {
        // Images are shrunk when they exceed the frame but not enlarged. A 640x480 image is drawn
        // unscaled at (320, 120); a 1920x1440 one becomes 960x720 at (160, 0).
        const QImage fitted = source.size() == rgbx.size() ? source
                              : source.width() <= cameraWidth && source.height() <= cameraHeight
                                  ? source
                                  : source.scaled(rgbx.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // The enclosing block ends the painter before encode() reads the image.
        QPainter painter(&rgbx);
        painter.drawImage((cameraWidth - fitted.width()) / 2, (cameraHeight - fitted.height()) / 2, fitted);
    }
    auto p = std::make_shared<Picture>();
    p->width = rgbx.width();
    p->height = rgbx.height();
    p->rgbx = encode(rgbx);
    // Taken only after the slow fitting and encoding, so running streams wait for no more than a
    // pointer swap.
    std::lock_guard lock(pictureMutex);
    currentPicture = std::move(p);
}

bool registerFakeCameraProvider(GstPlugin* plugin) {
    const QByteArray format = qgetenv("KESTRIVANE_FAKE_CAMERA_FORMAT");
    // The comparison is exact and case-sensitive; any other value leaves RGBx.
    if (format == "I420")
        layout() = Layout::i420;
    else if (format == "YUY2")
        layout() = Layout::yuy2;
    // The initial picture is sized for RGBx, 3686400 bytes, and would not match I420 or YUY2 caps,
    // so it is replaced even when no file is given.
    QImage grey(cameraWidth, cameraHeight, QImage::Format_RGBX8888);
    grey.fill(QColor(0x80, 0x80, 0x80));
    setFakeCameraPicture(grey); // in that layout
    const QByteArray file = qgetenv("KESTRIVANE_FAKE_CAMERA_PICTURE");
    if (!file.isEmpty()) {
        const QImage image(QString::fromLocal8Bit(file));
        // A file that cannot be read as an image leaves the grey picture in place.
        if (!image.isNull())
            setFakeCameraPicture(image);
    }
    return gst_device_provider_register(plugin, "kestrivanetestcamera", GST_RANK_PRIMARY, fake_provider_get_type());
}

// Registration runs registerStatic() during this call, so both environment variables must be set
// beforehand. GStreamer has to be initialised first, which is done here if the caller has not.
bool registerFakeCameraInProcess() {
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    return gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "kestrivanetestcamera",
                                      "A test camera that replays a picture", registerStatic, "0.1", "Proprietary",
                                      "kestrivane", "kestrivane", "https://kestrivane.example");
}

} // namespace kestrivane::test
