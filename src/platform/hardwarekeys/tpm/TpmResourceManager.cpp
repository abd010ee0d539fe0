/*
 * Works out which TCTI string reaches a TPM, and gives a reason when none does. A string is split
 * into name and options, and the name picks the check: a D-Bus ping, an attempt to open the
 * device, or none. A configured string is the sole candidate; without one, two built-in strings
 * are tried in order. The checks run on a detached thread that the caller waits for only so long.
 * The module helpers at the end stand apart from this and look only at paths.
 */
#include "platform/hardwarekeys/tpm/TpmResourceManager.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <gio/gio.h>
#include <memory>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace kestrivane::platform {

namespace {

constexpr const char* defaultTabrmdName = "com.intel.tss2.Tabrmd";
constexpr const char* tabrmdObject = "/com/intel/tss2/Tabrmd/Tcti";
constexpr const char* defaultDevice = "/dev/tpmrm0";

struct Tcti {
    std::string name; // "tabrmd", "device", ... (library prefix and suffix dropped)
    std::string conf;
};

// Only the first colon splits, so the configuration may hold more of them; without a colon the
// whole text is the name. "libtss2-tcti-tabrmd.so.0:bus_type=session" gives "tabrmd" and
// "bus_type=session".
Tcti parseTcti(std::string_view text) {
    const auto colon = text.find(':');
    std::string name(text.substr(0, colon));
    const std::string conf = colon == std::string_view::npos ? "" : std::string(text.substr(colon + 1));
    // tpm2-tss also accepts the library's file name: libtss2-tcti-tabrmd.so.0.
    constexpr std::string_view libraryPrefix = "libtss2-tcti-";
    if (name.starts_with(libraryPrefix))
        name.erase(0, libraryPrefix.size());
    if (const auto so = name.find(".so"); so != std::string::npos)
        name.erase(so);
    return {name, conf};
}

// The value of `key` in a "key=value,key=value" configuration; empty when it is not there.
std::string option(const std::string& conf, std::string_view key) {
    std::string_view rest = conf;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const auto equals = item.find('=');
        // The key must match in full, the first match wins, and an item without an equals sign is
        // skipped.
        if (equals != std::string_view::npos && item.substr(0, equals) == key)
            return std::string(item.substr(equals + 1));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return {};
}

// Pings tpm2-abrmd over a private connection (one that never ends the process when the bus goes
// away), without starting it through D-Bus activation.
bool tabrmdAnswers(GBusType busType, const std::string& busName, std::chrono::milliseconds bound) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(busType, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return false;
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, busName.c_str(), tabrmdObject, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(bound.count()), nullptr, &error);
    // An error reply, a name nobody owns and a time-out all end in a null reply, so they count
    // alike as no answer.
    const bool answered = reply != nullptr;
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return answered;
}

// Nothing is sent to the device: success shows that this process may read and write it, not that
// the TPM works.
bool deviceOpens(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

TpmResourceManager probe(const Tcti& tcti, const std::string& text, std::chrono::milliseconds bound) {
    TpmResourceManager found{text, false, {}};
    if (tcti.name == "tabrmd") {
        const std::string busType = option(tcti.conf, "bus_type");
        std::string busName = option(tcti.conf, "bus_name");
        if (busName.empty())
            busName = defaultTabrmdName;
        // Any bus_type but "session", a missing one included, means the system bus; the reason
        // below repeats the test so that it names the bus really tried.
        found.answers =
            tabrmdAnswers(busType == "session" ? G_BUS_TYPE_SESSION : G_BUS_TYPE_SYSTEM, busName, bound);
        if (!found.answers)
            found.reason = "tpm2-abrmd does not answer as " + busName + " on the " +
                           (busType == "session" ? "session" : "system") + " bus";
    } else if (tcti.name == "device") {
        const std::string path = tcti.conf.empty() ? defaultDevice : tcti.conf;
        found.answers = deviceOpens(path);
        if (!found.answers)
            found.reason = path + " cannot be opened";
    } else {
        // swtpm, mssim or a TCTI of the user's own: nothing to look at here; the token tells.
        found.answers = true;
    }
    return found;
}

// A configured string is final even when it fails, since falling back would report a TPM that
// tpm2-pkcs11 will not use. An empty one counts as unset.
TpmResourceManager find(const std::optional<std::string>& configured, std::chrono::milliseconds bound) {
    if (configured && !configured->empty()) {
        TpmResourceManager found = probe(parseTcti(*configured), *configured, bound);
        if (!found.answers)
            found.reason = "the TPM of TPM2_PKCS11_TCTI does not answer (" + found.reason + ")";
        return found;
    }
    const std::string tabrmd = std::string("tabrmd:bus_name=") + defaultTabrmdName + ",bus_type=system";
    if (TpmResourceManager found = probe(parseTcti(tabrmd), tabrmd, bound); found.answers)
        return found;
    const std::string device = std::string("device:") + defaultDevice;
    if (TpmResourceManager found = probe(parseTcti(device), device, bound); found.answers)
        return found;
    return {{},
            false,
            "no TPM resource manager answers (/dev/tpmrm0 cannot be opened, tpm2-abrmd does not answer)"};
}

} // namespace

TpmResourceManager findTpmResourceManager(const EnvironmentLookup& environment,
                                          std::chrono::milliseconds bound) {
    // The D-Bus connection has no bound of its own: the whole look runs on a thread that is left
    // behind when it overruns.
    auto promise = std::make_shared<std::promise<TpmResourceManager>>();
    auto answer = promise->get_future();
    // The environment is read here on the calling thread, before the new one starts. The thread
    // holds copies and a share of the promise, so it can finish after this function has returned.
    std::thread([promise, configured = environment("TPM2_PKCS11_TCTI"), bound] {
        try {
            promise->set_value(find(configured, bound));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    // The extra half second lets a ping that uses up its whole bound still deliver its own reason:
    // with a bound of 2 s the wait is 2.5 s.
    if (answer.wait_for(bound + std::chrono::milliseconds(500)) != std::future_status::ready)
        return {{}, false, "no TPM resource manager answered in time"};
    // An exception caught on the thread is thrown again here.
    return answer.get();
}

TpmResourceManager findTpmResourceManager() {
    return findTpmResourceManager([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
}

// Only checks that the file is readable; the module is not loaded.
std::optional<std::string> installedTpm2Pkcs11Module() {
    const std::string path = KESTRIVANE_TPM2_PKCS11_MODULE;
    if (::access(path.c_str(), R_OK) != 0)
        return std::nullopt;
    return path;
}

// Only the part after the last slash counts, so a directory of that name does not match, while
// "/usr/lib/libtpm2_pkcs11.so.0" does. The file need not exist.
bool isTpm2Pkcs11Module(const std::string& modulePath) {
    const auto slash = modulePath.rfind('/');
    const std::string_view file = slash == std::string::npos ? std::string_view(modulePath)
                                                             : std::string_view(modulePath).substr(slash + 1);
    return file.starts_with("libtpm2_pkcs11");
}

} // namespace kestrivane::platform
