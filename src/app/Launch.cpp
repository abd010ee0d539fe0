/*
 * Reads the command line into URLs and a help flag, then tries to hand them to whichever process
 * owns the application's name on the session bus. The environment is checked for a bus first, then
 * a connection is taken, and a single blocking org.freedesktop.Application call is made whose
 * reply or error becomes a ForwardOutcome. The bus work goes through GLib's C API, so its errors
 * and objects are held in owning pointers that release them on every return path.
 */
#include "app/Launch.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <gio/gio.h>
#include <memory>
#include <string_view>

namespace kestrivane::app {

namespace {

// QGuiApplication's own options that take a value (the next argument).
constexpr std::array<std::string_view, 14> qtOptionsWithValue = {
    "-platform",        "-platformpluginpath",
    "-platformtheme",   "-plugin",
    "-qwindowgeometry", "-geometry",
    "-qwindowicon",     "-icon",
    "-qwindowtitle",    "-title",
    "-display",         "-name",
    "-style",           "-session",
};

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorDeleter>;

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// libdbus and GDBus find the session bus through DBUS_SESSION_BUS_ADDRESS, else the bus socket
// in XDG_RUNTIME_DIR. Without either there is none; asking GDBus anyway would make it try to
// start one through X11 autolaunch.
bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // With an error code, exists() gives false instead of throwing when the path cannot be
    // examined.
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Returns a floating GVariant: the g_variant_new call that receives it takes ownership, so each
// result must be used once. With neither variable set it is an empty dictionary, which the call
// still needs as an argument.
GVariant* platformData() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token && *token)
        g_variant_builder_add(&builder, "{sv}", "activation-token", g_variant_new_string(token));
    if (const char* startup = std::getenv("DESKTOP_STARTUP_ID"); startup && *startup)
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
    return g_variant_builder_end(&builder);
}

} // namespace

LaunchRequest readLaunchRequest(int argc, char** argv) {
    LaunchRequest request;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (optionsEnded || argument.empty() || argument.front() != '-') {
            request.urls.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            request.help = true;
        } else {
            // Qt takes both "-platform NAME" and "--platform NAME"; any other option is Qt's to
            // judge (-reverse, -qmljsdebugger=...).
            const std::string_view name = argument.substr(0, 2) == "--" ? argument.substr(1) : argument;
            for (std::string_view option : qtOptionsWithValue)
                if (name == option) {
                    // For "--platform xcb url", name becomes "-platform", this steps over "xcb",
                    // and only "url" is collected. When the option comes last, i merely passes
                    // argc and the loop ends.
                    ++i;
                    break;
                }
        }
    }
    return request;
}

Forwarding forwardToRunningInstance(const std::string& applicationId, const std::string& objectPath,
                                    const std::vector<std::string>& urls, std::chrono::milliseconds timeout) {
    if (!sessionBusConfigured())
        return {ForwardOutcome::noSessionBus,
                "neither DBUS_SESSION_BUS_ADDRESS nor $XDG_RUNTIME_DIR/bus names one"};

    // GLib requires an error location to hold null on entry and writes a raw pointer to it, so
    // ownership moves to ErrorPointer only after the call.
    GError* rawError = nullptr;
    std::unique_ptr<GDBusConnection, ObjectDeleter> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    ErrorPointer error(rawError);
    if (!bus)
        return {ForwardOutcome::noSessionBus, error ? error->message : "the session bus did not answer"};

    GVariant* parameters = nullptr;
    const char* method = nullptr;
    if (urls.empty()) {
        method = "Activate";
        parameters = g_variant_new("(@a{sv})", platformData());
    } else {
        method = "Open";
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const std::string& url : urls)
            g_variant_builder_add(&uris, "s", url.c_str());
        // "as" takes the open builder and finishes it, while "@a{sv}" takes a ready value. The
        // tuple is floating, and the call below consumes it.
        parameters = g_variant_new("(as@a{sv})", &uris, platformData());
    }

    rawError = nullptr;
    // No auto-start: a name without owner means this process becomes the instance.
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), applicationId.c_str(), objectPath.c_str(),
                                                  "org.freedesktop.Application", method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  static_cast<int>(timeout.count()), nullptr, &rawError);
    error.reset(rawError);
    // Any reply means success; its contents are not read.
    if (reply) {
        g_variant_unref(reply);
        g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
        return {ForwardOutcome::forwarded, {}};
    }
    // Only these two errors say that nobody owns the name. Anything else, a timeout included, ends
    // as failed, and main() then exits with 1 instead of opening a second window.
    if (error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                  g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)))
        return {ForwardOutcome::noInstance, {}};
    return {ForwardOutcome::failed, error ? error->message : "no answer"};
}

} // namespace kestrivane::app
