/*
 * Puts the session's Secret Service into the states that keychain tests need: locked, hung, absent
 * or holding duplicate items. Locking and unlocking share one path: connect to the session bus,
 * resolve the default collection, then make calls that name its object path, with the first
 * failure returned as an assertion result. The hung service is a separate bus connection whose
 * filter runs on GDBus's worker thread. Lock state belongs to the keyring and the bus name
 * override to the process environment, so tests that change either must not overlap with others
 * that depend on it.
 */
#include "support/keyring/TestKeyring.h"

#include "platform/keychain/secretservice/SecretServiceKeychain.h"

#include <cstdlib>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <memory>
#include <random>

namespace kestrivane::testing {

namespace {

constexpr const char* secretsName = "org.freedesktop.secrets";
constexpr const char* secretsPath = "/org/freedesktop/secrets";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
// Each direct D-Bus call below gives up after 10 seconds, so a stuck service fails the test
// instead of hanging it. The libsecret calls do not use this limit.
constexpr int callTimeoutMs = 10'000;

// Owns the error that a GLib call may set. GLib wants the pointer to be null on entry, so one
// holder can serve several calls only while the earlier ones have succeeded.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    std::string message() const { return error ? error->message : "unknown error"; }
};

// Takes over the caller's reference and drops it at scope end; null is allowed and means the call
// failed. Strings read with `&` formats point into the variant, so they are valid only while this
// object lives.
struct VariantPtr {
    GVariant* value;
    explicit VariantPtr(GVariant* v)
        : value(v) {}
    VariantPtr(const VariantPtr&) = delete;
    VariantPtr& operator=(const VariantPtr&) = delete;
    ~VariantPtr() {
        if (value)
            g_variant_unref(value);
    }
};

// Joins two random numbers as decimal text: 12 and 345 give "12345". An element of a bus name must
// not begin with a digit, so callers put letters in front.
std::string uniqueSuffix() {
    std::random_device device;
    return std::to_string(device()) + std::to_string(device());
}

// GIO hands out one shared connection per process for the session bus. The caller owns a reference
// to it, to be released with g_object_unref, and must not close the connection.
GDBusConnection* sessionBus(ErrorHolder& error) {
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
}

// The object path of the default collection, or an empty text and the reason in `why`.
std::string defaultCollectionPath(GDBusConnection* bus, std::string& why) {
    ErrorHolder error;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, secretsName, secretsPath, serviceInterface, "ReadAlias", g_variant_new("(s)", "default"),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error.error));
    if (!reply.value) {
        why = "ReadAlias failed: " + error.message();
        return {};
    }
    const char* path = nullptr;
    g_variant_get(reply.value, "(&o)", &path);
    // The Secret Service answers "/" when an alias points to no collection, so a successful call
    // can still mean that nothing was found.
    if (std::string(path) == "/") {
        why = "the keyring has no default collection";
        return {};
    }
    // The text is copied into the returned string before `reply` is destroyed and its memory goes
    // away.
    return path;
}

// The session bus and the object path of the keyring's default collection, for calls on it.
struct DefaultCollection {
    // The deleter releases this holder's reference only; the shared bus connection may live on for
    // other users.
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus{nullptr, g_object_unref};
    std::string path;
};

::testing::AssertionResult openDefaultCollection(DefaultCollection& keyring) {
    // Fills `keyring` in two steps, since the path lookup needs the bus. On failure `keyring` may
    // be half filled, with a bus but an empty path, so callers return at once.
    ErrorHolder error;
    keyring.bus.reset(sessionBus(error));
    if (!keyring.bus)
        return ::testing::AssertionFailure() << "no session bus: " << error.message();
    std::string why;
    keyring.path = defaultCollectionPath(keyring.bus.get(), why);
    if (keyring.path.empty())
        return ::testing::AssertionFailure() << why;
    return ::testing::AssertionSuccess();
}

} // namespace

::testing::AssertionResult secretServiceRuns() {
    // The variable is checked before a keychain is made, so that the message can tell a missing
    // bus from a bus on which no service answers.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
        return ::testing::AssertionFailure()
               << "no session bus: run the tests inside scripts/with-test-services";
    platform::SecretServiceKeychain keychain;
    if (!keychain.available())
        return ::testing::AssertionFailure() << "no Secret Service answers on the session bus: run the tests "
                                                "inside scripts/with-test-services";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult lockDefaultCollection() {
    DefaultCollection keyring;
    if (::testing::AssertionResult found = openDefaultCollection(keyring); !found)
        return found;

    ErrorHolder error;
    // Lock takes an array of object paths; this one has a single entry that borrows its text from
    // `keyring.path`, which outlives the call.
    const char* objects[] = {keyring.path.c_str()};
    VariantPtr reply(g_dbus_connection_call_sync(
        keyring.bus.get(), secretsName, secretsPath, serviceInterface, "Lock",
        g_variant_new("(@ao)", g_variant_new_objv(objects, 1)), G_VARIANT_TYPE("(aoo)"),
        G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error.error));
    if (!reply.value)
        return ::testing::AssertionFailure() << "Lock failed: " << error.message();
    const char* prompt = nullptr;
    // The reply holds the locked objects and a prompt path. The null argument skips the first. A
    // prompt of "/" means none is needed; any other path means that the lock is still waiting for
    // a user, which no test can answer.
    g_variant_get(reply.value, "(@ao&o)", nullptr, &prompt);
    if (std::string(prompt) != "/")
        return ::testing::AssertionFailure() << "the keyring asked for a prompt to lock";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult unlockDefaultCollection() {
    // The password is looked up before any D-Bus work, so a missing variable is reported without
    // opening a session.
    const char* password = std::getenv("KESTRIVANE_TEST_KEYRING_PASSWORD");
    if (password == nullptr)
        return ::testing::AssertionFailure() << "KESTRIVANE_TEST_KEYRING_PASSWORD is not set";
    DefaultCollection keyring;
    if (::testing::AssertionResult found = openDefaultCollection(keyring); !found)
        return found;
    ErrorHolder error;

    // A plain session: the password goes over the private test bus only.
    VariantPtr opened(g_dbus_connection_call_sync(
        keyring.bus.get(), secretsName, secretsPath, serviceInterface, "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
        G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error.error));
    if (!opened.value)
        return ::testing::AssertionFailure() << "OpenSession failed: " << error.message();
    const char* session = nullptr;
    g_variant_get(opened.value, "(v&o)", nullptr, &session);

    // The secret structure is made of the session path, the algorithm parameters, the value and
    // its content type. A plain session has no parameters, hence the empty byte array. The value
    // is passed with its length and without the terminating null byte. `master` is a floating
    // variant, which the `@` in the call below consumes, so it needs no unref here.
    std::string secret(password);
    GVariant* master = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1), "text/plain");
    VariantPtr reply(g_dbus_connection_call_sync(
        keyring.bus.get(), secretsName, secretsPath,
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", keyring.path.c_str(), master), nullptr, G_DBUS_CALL_FLAGS_NONE,
        callTimeoutMs, nullptr, &error.error));
    // The session is closed before the unlock reply is examined, so that both outcomes release it.
    // This call gets no error pointer: its own failure is ignored, and the unlock error stays
    // intact for the message below.
    VariantPtr closed(g_dbus_connection_call_sync(keyring.bus.get(), secretsName, session,
                                                  "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr));
    if (!reply.value)
        return ::testing::AssertionFailure() << "UnlockWithMasterPassword failed: " << error.message();
    return ::testing::AssertionSuccess();
}

// A constructor cannot return a result, so a failed lock is only stored; the test must assert
// `locked()` before relying on the lock.
LockedKeyring::LockedKeyring()
    : locked_(lockDefaultCollection()) {}

// Runs the unlock even if locking failed. EXPECT_TRUE records a failure and continues, whereas
// ASSERT_TRUE would not compile in a destructor.
LockedKeyring::~LockedKeyring() {
    EXPECT_TRUE(unlockDefaultCollection());
}

namespace {

// Runs on the connection's worker thread: every call addressed to us is dropped unanswered.
GDBusMessage* swallowCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    // GDBus would otherwise send an error reply for an unknown object, and the caller would not
    // have to wait. Returning null drops the message, and since the filter owns it, it must be
    // unreferenced first. Replies, signals and outgoing messages pass through, which keeps the
    // connection itself working.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

} // namespace

// Starts out as a success, and each failing step replaces `running_` and returns early. The filter
// goes on last, so `filter_` stays 0 when the name could not be owned.
SilentSecretService::SilentSecretService()
    : busName_("org.kestrivane.test.Silent" + uniqueSuffix())
    , running_(::testing::AssertionSuccess()) {
    ErrorHolder error;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (address == nullptr) {
        running_ = ::testing::AssertionFailure() << "no session bus: " << error.message();
        return;
    }
    // A connection of our own, so that its filter sees only the calls sent to the silent name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error.error);
    g_free(address);
    if (connection == nullptr) {
        running_ = ::testing::AssertionFailure() << "cannot connect to the session bus: " << error.message();
        return;
    }
    // Stored before the name is requested, so that the destructor closes the connection even when
    // that request fails.
    connection_ = connection;
    VariantPtr reply(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", busName_.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        callTimeoutMs, nullptr, &error.error));
    // In the D-Bus protocol, flag 4 means do not wait in the queue for the name, and reply 1 means
    // primary owner. A failed call leaves 0 here and so ends in the same failure branch.
    guint32 result = 0;
    if (reply.value)
        g_variant_get(reply.value, "(u)", &result);
    if (result != 1) {
        running_ = ::testing::AssertionFailure() << "cannot own " << busName_ << ": " << error.message();
        return;
    }
    filter_ = g_dbus_connection_add_filter(connection, swallowCalls, nullptr, nullptr);
}

// Undoes only what the constructor reached. Closing this private connection makes the bus release
// the name, which unreferencing alone would not promise at this point.
SilentSecretService::~SilentSecretService() {
    if (connection_ == nullptr)
        return;
    auto* connection = static_cast<GDBusConnection*>(connection_);
    if (filter_ != 0)
        g_dbus_connection_remove_filter(connection, filter_);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

::testing::AssertionResult createDuplicateItem(const platform::KeychainQuery& query, std::string_view data) {
    // The zeroed structure leaves the remaining attribute names null, which ends the list after
    // "account".
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = KESTRIVANE_SECRET_SCHEMA;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"class", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    ErrorHolder error;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
    if (service == nullptr)
        return ::testing::AssertionFailure() << "no Secret Service: " << error.message();
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error);
    g_object_unref(service);
    if (collection == nullptr)
        return ::testing::AssertionFailure() << "no default collection: " << error.message();
    // The table has no free functions and borrows its strings, so `query` must stay alive until
    // the table is released.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("class"), const_cast<char*>("generic-password"));
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(query.account.c_str()));
    // The length is passed explicitly because a string_view need not end in a null byte.
    // SECRET_ITEM_CREATE_NONE below omits the replace flag; with that flag an item with equal
    // attributes would be overwritten instead of duplicated.
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
    SecretItem* item = secret_item_create_sync(collection, &schema, attributes, "duplicate", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error.error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(collection);
    if (item == nullptr)
        return ::testing::AssertionFailure() << "cannot create the item: " << error.message();
    g_object_unref(item);
    return ::testing::AssertionSuccess();
}

// Registers nothing on the bus; the random suffix is what keeps the name unowned.
std::string absentBusName() {
    return "org.kestrivane.test.Absent" + uniqueSuffix();
}

// Changes the environment of the whole process; setenv copies the text, so `busName` may be a
// temporary.
SecretServiceNameOverride::SecretServiceNameOverride(const std::string& busName) {
    ::setenv("SECRET_SERVICE_BUS_NAME", busName.c_str(), 1);
}

SecretServiceNameOverride::~SecretServiceNameOverride() {
    ::unsetenv("SECRET_SERVICE_BUS_NAME");
}

} // namespace kestrivane::testing
