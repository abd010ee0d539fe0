/*
 * Carries out the keychain calls through libsecret's synchronous D-Bus calls. An operation on an
 * item starts a Deadline for its whole run, gets the default collection over the connection cached
 * in State, searches it, then reads, writes or deletes the matches. statusOf() turns a GLib error
 * into a keychain status, and State::fail() drops the cached connection when that status means the
 * service is unavailable. copyAll() leaves its matches in State so that an update() soon after can
 * skip the search. State has no lock, so calls that use it must not overlap; unlock() reads only
 * the options and opens its own connection.
 */
#include "platform/keychain/secretservice/SecretServiceKeychain.h"

#include <atomic>
#include <condition_variable>
#include <libsecret/secret.h>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrivane::platform {

namespace {

// Built once, on first use, and valid until the program ends; C++ makes that first use safe from
// several threads. The struct starts zeroed, so the entry after "account" has a null name, which
// is how libsecret finds the end of the attribute list.
const SecretSchema* itemSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = KESTRIVANE_SECRET_SCHEMA;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"class", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Returns string literals, which live as long as the program, so the attribute table can hold them
// without a copy. The text is stored with each item and matched in searches: changing it would
// make existing items impossible to find.
const char* classAttribute(KeychainItemClass itemClass) {
    switch (itemClass) {
    case KeychainItemClass::genericPassword:
        return "generic-password";
    }
    return "unknown";
}

// Owners of GLib references, released on every path out.
template <typename T> struct GObjectDeleter {
    void operator()(T* object) const {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorHolder {
    GError* error = nullptr;
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() { g_clear_error(&error); }
    // GLib wants the error pointer to be null when a call starts. Clearing it here lets one holder
    // serve several calls in turn, as update() and replaceAll() do, and after each call it
    // describes that call alone.
    GError** out() {
        g_clear_error(&error);
        return &error;
    }
};

// Owns the list and one reference to each item in it. The destructor's body runs before the
// members are destroyed, so the items are released before the collection. A null list is an empty
// one and is freed without harm.
struct ItemList {
    // The collection the items were found in, when the list holds it: kept for as long as they are.
    GObjectPtr<SecretCollection> collection;
    GList* items = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Owns one reference to a secret value. Both secret_value_new() and secret_item_get_secret() hand
// over a reference that the caller must release. The pointer may be null when an item's secret is
// not loaded yet; callers then load it and fill the field in, which is sound only while it is
// still null.
struct ValuePtr {
    SecretValue* value;
    explicit ValuePtr(SecretValue* v)
        : value(v) {}
    ValuePtr(const ValuePtr&) = delete;
    ValuePtr& operator=(const ValuePtr&) = delete;
    ~ValuePtr() {
        if (value)
            secret_value_unref(value);
    }
};

// The attributes point into the query, which outlives every call that uses them.
struct Attributes {
    GHashTable* table;
    // The table is made without functions to free keys or values, so it only borrows the pointers
    // and dropping it leaves the strings alone. The query must not be changed or destroyed while
    // the table is in use.
    explicit Attributes(const KeychainQuery& query)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("class"),
                            const_cast<char*>(classAttribute(query.itemClass)));
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(query.account.c_str()));
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { g_hash_table_unref(table); }
};

// Cancels the calls of one operation when the bound has passed: libsecret's synchronous calls
// otherwise wait as long as D-Bus does, and a hung keyring would hang the app.
class Deadline {
public:
    // The clock starts here and covers everything done with this object, not each call separately:
    // with a bound of 10 seconds, a search that takes 7 leaves 3 for the write. The thread is
    // started in the body, when all the members it uses have been constructed.
    explicit Deadline(std::chrono::milliseconds bound)
        : cancellable_(g_cancellable_new()) {
        watcher_ = std::thread([this, bound] {
            std::unique_lock lock(mutex_);
            // wait_for returns the predicate's last value, so a stray wake-up does not end the
            // wait, and an operation that finishes just as the time runs out is not cancelled.
            if (!finished_.wait_for(lock, bound, [this] { return done_; })) {
                // Set before the cancel, so that a call which returns because of the cancel
                // already finds expired() true and statusOf() reports the timeout.
                expired_ = true;
                g_cancellable_cancel(cancellable_);
            }
        });
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    // Wakes the watcher at once instead of letting it sleep out the bound, then joins it before
    // the cancellable goes away, since the watcher may still be using it. done_ is set under the
    // mutex so that the wake-up cannot slip in between the watcher's check and its wait.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_one();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return expired_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    // Atomic because the operation's thread reads it without the mutex while the watcher may be
    // setting it.
    std::atomic<bool> expired_{false};
    std::thread watcher_;
};

// Sorts a failed call into three answers: locked, no service to talk to, or any other error.
// Callers depend on the split: fail() drops the connection on keychainNotAvailable, and update()
// searches again only on the remaining kind.
KeychainStatus statusOf(const GError* error, const Deadline& deadline) {
    // Comes first because a cancelled call can surface under more than one error; once the bound
    // has passed, the reason is the timeout whatever the error says.
    if (deadline.expired())
        return keychainNotAvailable;
    // A call can report failure without setting an error, and this keeps the code below from
    // reading through a null pointer.
    if (error == nullptr)
        return keychainIOError;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return keychainInteractionNotAllowed;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            return keychainNotAvailable;
        // Other bus errors mean that something did answer. An unknown object, for one, falls
        // through to keychainIOError and leaves the connection in place.
        default:
            break;
        }
    }
    if (error->domain == G_IO_ERROR &&
        (error->code == G_IO_ERROR_TIMED_OUT || error->code == G_IO_ERROR_CLOSED ||
         error->code == G_IO_ERROR_CANCELLED))
        return keychainNotAvailable;
    return keychainIOError;
}

} // namespace

struct SecretServiceKeychain::State {
    Options options;
    GObjectPtr<SecretService> service;

    // The items the latest copyAll() found, for the write that follows it in a read, change and
    // write of one item: that write need not search again. Kept for a moment only, and dropped by
    // any other call.
    struct Recent {
        std::string service, account;
        std::unique_ptr<ItemList> found;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Recent> recent;

    void remember(const KeychainQuery& query, std::unique_ptr<ItemList> found) {
        recent = Recent{query.service, query.account, std::move(found), std::chrono::steady_clock::now()};
    }
    std::unique_ptr<ItemList> takeRecent(const KeychainQuery& query) {
        // Moving from an optional leaves it engaged, so the reset is what empties it. The list is
        // given up even when it does not match or is too old, so it serves one write at most. A
        // read at 0 s helps an update at 1.5 s; at 2.5 s the caller gets null and must search.
        std::optional<Recent> taken = std::move(recent);
        recent.reset();
        if (!taken || taken->service != query.service || taken->account != query.account ||
            std::chrono::steady_clock::now() - taken->at > std::chrono::seconds(2))
            return nullptr;
        return std::move(taken->found);
    }

    // The connection with an open session, or nothing and the status saying why not.
    SecretService* open(const Deadline& deadline, KeychainStatus& status) {
        // On success the status is left as it was, so a caller must not read it as the result
        // unless it set it beforehand. The connection is opened with a session because secrets
        // cannot be passed to or from the service without one.
        if (service)
            return service.get();
        GErrorHolder error;
        SecretService* opened = secret_service_open_sync(
            SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), error.out());
        if (opened == nullptr) {
            // Whatever stopped the connection, there is no keychain to look in.
            status = keychainNotAvailable;
            return nullptr;
        }
        service.reset(opened);
        return opened;
    }

    // A failure that may have left the connection half-way through a call: start afresh next time.
    KeychainStatus fail(KeychainStatus status) {
        // Other failures, such as a locked collection, say nothing against the connection, so it
        // is kept. Callers return the result of this function directly, which makes it the one
        // place where the cached connection is dropped.
        if (status == keychainNotAvailable)
            service.reset();
        return status;
    }

    // The default collection, or nothing with keychainSuccess when there is none, or nothing and
    // the failure. A fresh proxy each time, so that its lock state is the service's current one.
    GObjectPtr<SecretCollection> defaultCollection(const Deadline& deadline, KeychainStatus& status) {
        SecretService* svc = open(deadline, status);
        if (svc == nullptr)
            return nullptr;
        GErrorHolder error;
        SecretCollection* collection = secret_collection_for_alias_sync(
            svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), error.out());
        // A null collection without an error means that the alias points to no collection. That
        // case goes on to the success below, and callers must test the pointer as well as the
        // status.
        if (collection == nullptr && error.error != nullptr) {
            status = fail(statusOf(error.error, deadline));
            return nullptr;
        }
        status = keychainSuccess;
        return GObjectPtr<SecretCollection>(collection);
    }

    // The matching items of the default collection. Fails with keychainInteractionNotAllowed when
    // the collection or a matching item is locked: locked means "could not look", never "empty".
    KeychainStatus find(const KeychainQuery& query, const Deadline& deadline, SecretCollection* collection,
                        ItemList& found, bool loadSecrets) {
        if (secret_collection_get_locked(collection))
            return keychainInteractionNotAllowed;
        Attributes attributes(query);
        GErrorHolder error;
        // SECRET_SEARCH_ALL asks for every match; without it the search stops at one, and
        // duplicates would stay unseen by copyAll(), replaceAll() and remove(). Secrets are loaded
        // only for callers that read them. The unlock flag is left out, so a search does not raise
        // a prompt.
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                    (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
        found.items = secret_collection_search_sync(collection, itemSchema(), attributes.table, flags,
                                                    deadline.cancellable(), error.out());
        if (error.error != nullptr)
            return fail(statusOf(error.error, deadline));
        // One locked match fails the whole search, even when others are open, so that no caller
        // acts on part of the matches. The items found so far stay in the list and are released
        // with it.
        for (GList* l = found.items; l != nullptr; l = l->next) {
            if (secret_item_get_locked(SECRET_ITEM(l->data)))
                return keychainInteractionNotAllowed;
        }
        return keychainSuccess;
    }

    // The items an operation on an existing item works on: those of the default collection that
    // match, with the collection held in the list. keychainItemNotFound when there is no default
    // collection or nothing matches.
    KeychainStatus findExisting(const KeychainQuery& query, const Deadline& deadline, ItemList& found,
                                bool loadSecrets) {
        KeychainStatus status = keychainSuccess;
        // Stored in the list before the search, so the collection lives as long as the items, also
        // when copyAll() keeps the list after it returns.
        found.collection = defaultCollection(deadline, status);
        if (!found.collection)
            return status == keychainSuccess ? keychainItemNotFound : status;
        if (status = find(query, deadline, found.collection.get(), found, loadSecrets);
            status != keychainSuccess)
            return status;
        // Success therefore promises at least one item, and callers use the first without checking
        // for null.
        return found.items == nullptr ? keychainItemNotFound : keychainSuccess;
    }
};

SecretServiceKeychain::SecretServiceKeychain()
    : SecretServiceKeychain(Options{}) {}

SecretServiceKeychain::SecretServiceKeychain(Options options)
    : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
}

SecretServiceKeychain::~SecretServiceKeychain() = default;

bool SecretServiceKeychain::available() {
    Deadline deadline(state_->options.bound);
    KeychainStatus status = keychainSuccess;
    return state_->open(deadline, status) != nullptr;
}

KeychainCopyResult SecretServiceKeychain::copy(const KeychainQuery& query) {
    state_->recent.reset();
    Deadline deadline(state_->options.bound);
    ItemList found;
    if (const KeychainStatus status = state_->findExisting(query, deadline, found, true);
        status != keychainSuccess)
        return {status, std::nullopt};

    auto* item = SECRET_ITEM(found.items->data);
    ValuePtr value(secret_item_get_secret(item));
    // The search was asked to load the secrets, but an item can still come back without one. It is
    // then loaded by itself, within the same deadline, and a secret still absent after that is an
    // error rather than an empty value.
    if (value.value == nullptr) {
        GErrorHolder error;
        if (!secret_item_load_secret_sync(item, deadline.cancellable(), error.out()))
            return {state_->fail(statusOf(error.error, deadline)), std::nullopt};
        value.value = secret_item_get_secret(item);
        if (value.value == nullptr)
            return {keychainIOError, std::nullopt};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.value, &length);
    return {keychainSuccess, SecureBytes(reinterpret_cast<const std::uint8_t*>(bytes), length)};
}

KeychainStatus SecretServiceKeychain::update(const KeychainQuery& query, const SecureBytes& data) {
    Deadline deadline(state_->options.bound);
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                    static_cast<gssize>(data.size()), "application/octet-stream"));
    GErrorHolder error;
    // The remembered list is used only when it holds exactly one item; with duplicates the search
    // below runs instead. It is never empty here, because copyAll() remembers a list only after
    // findExisting() has succeeded. Taking it also clears it, so a failed attempt cannot use it
    // twice.
    if (std::unique_ptr<ItemList> recent = state_->takeRecent(query);
        recent && recent->items->next == nullptr) {
        if (secret_item_set_secret_sync(SECRET_ITEM(recent->items->data), value.value, deadline.cancellable(),
                                        error.out()))
            return keychainSuccess;
        // Locked or silent since the read: that is the answer. Anything else (the item deleted
        // meanwhile, for one) is looked up afresh below.
        if (const KeychainStatus status = statusOf(error.error, deadline);
            status == keychainInteractionNotAllowed || status == keychainNotAvailable)
            return state_->fail(status);
    }

    // Runs under the same deadline as the attempt above, so trying twice does not double the wait.
    // The secret is not loaded, as it is about to be overwritten.
    ItemList found;
    if (const KeychainStatus status = state_->findExisting(query, deadline, found, false);
        status != keychainSuccess)
        return status;
    if (!secret_item_set_secret_sync(SECRET_ITEM(found.items->data), value.value, deadline.cancellable(),
                                     error.out()))
        return state_->fail(statusOf(error.error, deadline));
    return keychainSuccess;
}

KeychainStatus SecretServiceKeychain::add(const KeychainQuery& query, const SecureBytes& data) {
    state_->recent.reset();
    Deadline deadline(state_->options.bound);
    KeychainStatus status = keychainSuccess;
    auto collection = state_->defaultCollection(deadline, status);
    // The status has to be tested before the pointer: a null collection with keychainSuccess is
    // the valid case of no default collection, handled below. Success also means that open() has
    // filled in the service used there.
    if (status != keychainSuccess)
        return status;

    Attributes attributes(query);
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                    static_cast<gssize>(data.size()), "application/octet-stream"));
    std::string label = query.service + " (" + query.account + ")";
    GErrorHolder error;
    if (!collection) {
        // No default collection yet: the service decides where a default item goes.
        if (!secret_service_store_sync(state_->service.get(), itemSchema(), attributes.table,
                                       SECRET_COLLECTION_DEFAULT, label.c_str(), value.value,
                                       deadline.cancellable(), error.out()))
            return state_->fail(statusOf(error.error, deadline));
        return keychainSuccess;
    }

    ItemList found;
    // The search comes before the create because the create replaces a matching item: without it,
    // adding over an existing item would overwrite its secret instead of answering
    // keychainDuplicateItem.
    if (status = state_->find(query, deadline, collection.get(), found, false); status != keychainSuccess)
        return status;
    if (found.items != nullptr)
        return keychainDuplicateItem;
    // "Replace": should another process create the same item between the search and here, the
    // service keeps one item instead of two that every later search would choose between.
    GObjectPtr<SecretItem> created(
        secret_item_create_sync(collection.get(), itemSchema(), attributes.table, label.c_str(), value.value,
                                SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), error.out()));
    if (!created)
        return state_->fail(statusOf(error.error, deadline));
    return keychainSuccess;
}

KeychainStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
    state_->recent.reset();
    Deadline deadline(state_->options.bound);
    ItemList found;
    if (const KeychainStatus status = state_->findExisting(query, deadline, found, false);
        status != keychainSuccess)
        return status;
    // Deletes every match, since one left behind would turn up in the next search as if nothing
    // had been removed. It stops at the first failure, and items deleted before that stay deleted:
    // if the second of three fails, two remain.
    for (GList* l = found.items; l != nullptr; l = l->next) {
        GErrorHolder error;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), deadline.cancellable(), error.out()))
            return state_->fail(statusOf(error.error, deadline));
    }
    return keychainSuccess;
}

KeychainCopyAllResult SecretServiceKeychain::copyAll(const KeychainQuery& query) {
    state_->recent.reset();
    Deadline deadline(state_->options.bound);
    // Held by pointer so that the list can outlive this call in State. The early returns below
    // destroy it instead, so a read that failed part-way leaves nothing for update() to use.
    auto kept = std::make_unique<ItemList>();
    ItemList& found = *kept;
    if (const KeychainStatus status = state_->findExisting(query, deadline, found, true);
        status != keychainSuccess)
        return {status, {}};

    KeychainCopyAllResult result{keychainSuccess, {}};
    for (GList* l = found.items; l != nullptr; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        ValuePtr value(secret_item_get_secret(item));
        // As in copy(), a secret missing from the search result is loaded singly. One that cannot
        // be read fails the whole call, so the caller never takes a partial list for the full set.
        if (value.value == nullptr) {
            GErrorHolder error;
            if (!secret_item_load_secret_sync(item, deadline.cancellable(), error.out()))
                return {state_->fail(statusOf(error.error, deadline)), {}};
            value.value = secret_item_get_secret(item);
            if (value.value == nullptr)
                return {keychainIOError, {}};
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.value, &length);
        result.items.emplace_back(reinterpret_cast<const std::uint8_t*>(bytes), length);
    }
    // Reached only when every secret was read. The age of the list counts from here, not from the
    // start of the search.
    state_->remember(query, std::move(kept));
    return result;
}

KeychainStatus SecretServiceKeychain::replaceAll(const KeychainQuery& query, const SecureBytes& data) {
    state_->recent.reset();
    Deadline deadline(state_->options.bound);
    ItemList found;
    if (const KeychainStatus status = state_->findExisting(query, deadline, found, false);
        status != keychainSuccess)
        return status;

    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                    static_cast<gssize>(data.size()), "application/octet-stream"));
    GErrorHolder error;
    // The first item gets the new data before any other is deleted. If the write fails, all the
    // old items are still there; if a later delete fails, the new data is already stored, next to
    // the duplicates not yet removed.
    if (!secret_item_set_secret_sync(SECRET_ITEM(found.items->data), value.value, deadline.cancellable(),
                                     error.out()))
        return state_->fail(statusOf(error.error, deadline));
    for (GList* l = found.items->next; l != nullptr; l = l->next) {
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), deadline.cancellable(), error.out()))
            return state_->fail(statusOf(error.error, deadline));
    }
    return keychainSuccess;
}

std::filesystem::path SecretServiceKeychain::changeLockFile(const KeychainQuery& query) const {
    // An empty path tells the caller that there is no lock file for this item. Otherwise the name
    // depends on service and account alone, so processes given the same directory arrive at the
    // same file.
    if (state_->options.lockDirectory.empty())
        return {};
    return state_->options.lockDirectory / ("secret-service_" + encodeFileNamePart(query.service) + "_" +
                                            encodeFileNamePart(query.account) + ".lock");
}

std::optional<std::string> SecretServiceKeychain::itemStamp(const KeychainQuery& query) {
    state_->recent.reset();
    Deadline deadline(state_->options.bound);
    ItemList found;
    const KeychainStatus status = state_->findExisting(query, deadline, found, false);
    // A failed search becomes a stamp too, so an item appearing, disappearing or becoming locked
    // changes the text just as a write does. The prefix keeps it apart from a list of object
    // paths.
    if (status != keychainSuccess)
        return "status " + std::to_string(status);
    std::string stamp;
    // Each match adds its path, an at sign, its time and a semicolon: an item /a/1 modified at 100
    // gives "/a/1@100;". A duplicate appearing or going away therefore alters the stamp as well.
    for (GList* l = found.items; l != nullptr; l = l->next) {
        auto* proxy = G_DBUS_PROXY(l->data);
        stamp += g_dbus_proxy_get_object_path(proxy);
        stamp.append(1, '@')
            .append(std::to_string(secret_item_get_modified(SECRET_ITEM(l->data))))
            .append(1, ';');
    }
    return stamp;
}

KeychainStatus SecretServiceKeychain::unlock() {
    // A connection of its own: this may run on another thread than the object's other calls.
    Deadline deadline(state_->options.unlockBound);
    // No session is asked for, as unlocking passes no secret. Failures here go through statusOf()
    // without fail(), because the cached connection took no part and may be in use on another
    // thread.
    GErrorHolder error;
    GObjectPtr<SecretService> service(secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, deadline.cancellable(), error.out()));
    if (!service)
        return keychainNotAvailable;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                         deadline.cancellable(), error.out()));
    // No error means that there is no default collection, so there is nothing to unlock.
    if (!collection)
        return error.error ? statusOf(error.error, deadline) : keychainItemNotFound;
    if (!secret_collection_get_locked(collection.get()))
        return keychainSuccess;
    // The input list only borrows the collection, which the smart pointer still owns, so just its
    // links are freed. The list that comes back holds references of its own, and those are
    // released with it.
    GList* objects = g_list_append(nullptr, collection.get());
    GList* unlocked = nullptr;
    gint count =
        secret_service_unlock_sync(service.get(), objects, deadline.cancellable(), &unlocked, error.out());
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (error.error != nullptr)
        return statusOf(error.error, deadline);
    // A prompt the person dismissed, or one that could not be shown, unlocks nothing.
    return count > 0 ? keychainSuccess : keychainInteractionNotAllowed;
}

} // namespace kestrivane::platform
