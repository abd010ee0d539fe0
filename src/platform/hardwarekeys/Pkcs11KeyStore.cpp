/*
 * Keeps P-256 signing keys in a PKCS#11 token and puts a time limit on each request to it. A
 * public method copies its arguments into a closure and hands it to run(), which queues it on the
 * store's worker thread and waits for the outcome. There attempt() first has the Token open
 * whatever is not open yet (module, slot, session, login), then runs the closure and turns
 * exceptions into Failure values that run() throws again for the caller. Once a wait runs out, the
 * store stays stalled and refuses further calls. PIN refusals are shared by all stores of the
 * process.
 */
#include "platform/hardwarekeys/Pkcs11KeyStore.h"

#include "common/SecureBytes.h"
#include "platform/crypto/EcdsaP256.h"
#include "platform/crypto/Hash.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <variant>

namespace kestrivane::platform {

namespace {

// Codes of the failures the adapter detects itself (hardwareKeyErrorDomain).
enum AdapterCode : std::int64_t {
    moduleNotLoaded = 2,
    tokenNotFound = 3,
    pinFileUnreadable = 4,
    keyNotFound = 5,
    malformedReply = 6,
    callTimedOut = 7,
    storeFailed = 8,
};

// The limit is inclusive: a file of 1024 bytes is read, one of 1025 is reported as unreadable.
constexpr std::size_t maxPinFileSize = 1024;

// DER of the named curve prime256v1 (OID 1.2.840.10045.3.1.7), the CKA_EC_PARAMS of a P-256 key.
constexpr CK_BYTE p256Params[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr char keyLabel[] = "Kestrivane device key";

// Gives null for a code outside this list. Callers must test for that and print the number
// instead, as fail() and describePinRefusal() do.
const char* rvName(CK_RV rv) {
    switch (rv) {
    case CKR_PIN_INCORRECT:
        return "CKR_PIN_INCORRECT";
    case CKR_PIN_LOCKED:
        return "CKR_PIN_LOCKED";
    case CKR_PIN_LEN_RANGE:
        return "CKR_PIN_LEN_RANGE";
    case CKR_PIN_INVALID:
        return "CKR_PIN_INVALID";
    case CKR_PIN_EXPIRED:
        return "CKR_PIN_EXPIRED";
    case CKR_USER_PIN_NOT_INITIALIZED:
        return "CKR_USER_PIN_NOT_INITIALIZED";
    case CKR_TOKEN_NOT_PRESENT:
        return "CKR_TOKEN_NOT_PRESENT";
    case CKR_TOKEN_NOT_RECOGNIZED:
        return "CKR_TOKEN_NOT_RECOGNIZED";
    case CKR_TOKEN_WRITE_PROTECTED:
        return "CKR_TOKEN_WRITE_PROTECTED";
    case CKR_DEVICE_ERROR:
        return "CKR_DEVICE_ERROR";
    case CKR_DEVICE_MEMORY:
        return "CKR_DEVICE_MEMORY";
    case CKR_DEVICE_REMOVED:
        return "CKR_DEVICE_REMOVED";
    case CKR_SESSION_HANDLE_INVALID:
        return "CKR_SESSION_HANDLE_INVALID";
    case CKR_SESSION_CLOSED:
        return "CKR_SESSION_CLOSED";
    case CKR_USER_NOT_LOGGED_IN:
        return "CKR_USER_NOT_LOGGED_IN";
    case CKR_MECHANISM_INVALID:
        return "CKR_MECHANISM_INVALID";
    case CKR_TEMPLATE_INCONSISTENT:
        return "CKR_TEMPLATE_INCONSISTENT";
    case CKR_ATTRIBUTE_VALUE_INVALID:
        return "CKR_ATTRIBUTE_VALUE_INVALID";
    case CKR_CRYPTOKI_NOT_INITIALIZED:
        return "CKR_CRYPTOKI_NOT_INITIALIZED";
    case CKR_GENERAL_ERROR:
        return "CKR_GENERAL_ERROR";
    case CKR_FUNCTION_FAILED:
        return "CKR_FUNCTION_FAILED";
    case CKR_HOST_MEMORY:
        return "CKR_HOST_MEMORY";
    default:
        return nullptr;
    }
}

// The second argument is a verb phrase that completes the sentence: CKR_DEVICE_ERROR with "sign"
// gives "The hardware key token refused to sign (CKR_DEVICE_ERROR)." The raw CK_RV travels as the
// error's code under pkcs11ErrorDomain, so callers can tell it from the adapter's own codes.
[[noreturn]] void fail(CK_RV rv, const char* what) {
    std::string description = std::string("The hardware key token refused to ") + what;
    if (const char* name = rvName(rv))
        description += std::string(" (") + name + ").";
    else
        description += " (CK_RV " + std::to_string(rv) + ").";
    throw HardwareKeyError(pkcs11ErrorDomain, static_cast<std::int64_t>(rv), description);
}

// Failures after which the session (or the whole module) has to be opened again.
bool sessionLost(CK_RV rv) {
    // CKR_USER_NOT_LOGGED_IN belongs here although the session may still exist: open() returns
    // early while a session handle is held, so only dropping the handle leads to a new login.
    // Other codes, such as CKR_DEVICE_ERROR, keep the session for the next call.
    return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_USER_NOT_LOGGED_IN ||
           rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_RECOGNIZED ||
           rv == CKR_CRYPTOKI_NOT_INITIALIZED;
}

// PKCS#11 labels are fixed-width fields padded with blanks and without a terminator, so the length
// has to come from the field's size. A token labelled "dev" arrives as those three letters and 29
// blanks, and comes out as "dev", ready to compare with the configured label.
std::string labelOf(const CK_TOKEN_INFO& info) {
    std::string label(reinterpret_cast<const char*>(info.label), sizeof(info.label));
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0'))
        label.pop_back();
    return label;
}

SecureBytes readPin(const std::string& path) {
    const auto unreadable = [&path] {
        return HardwareKeyError(hardwareKeyErrorDomain, pinFileUnreadable,
                                path.empty() ? std::string("The hardware key token needs a PIN file, and "
                                                           "KESTRIVANE_PKCS11_PIN_FILE names none.")
                                             : "The PIN file " + path +
                                                   " (KESTRIVANE_PKCS11_PIN_FILE) of the hardware key token "
                                                   "could not be read.");
    };
    if (path.empty())
        throw unreadable();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw unreadable();
    struct stat info {};
    // The checks look at the opened descriptor rather than the path, so they hold for the very
    // file that is read below. Only a regular file passes, since its size is what sets the
    // buffer's length.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(maxPinFileSize)) {
        ::close(fd);
        throw unreadable();
    }
    SecureBytes pin(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the buffer is full.
    // A file that became shorter since fstat ends the loop early, and only the bytes counted in
    // filled are kept.
    while (filled < pin.size()) {
        const ssize_t got = ::read(fd, pin.data() + filled, pin.size() - filled);
        if (got < 0) {
            ::close(fd);
            throw unreadable();
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // A PIN file written by `echo` ends in a line break that is not part of the PIN.
    if (filled > 0 && pin.data()[filled - 1] == '\n')
        --filled;
    // Looked at after the line feed, so that a Windows line ending goes as a whole: "1234\r\n"
    // shrinks from 6 bytes to 5 and then to 4. Just one line break is taken off; "1234\n\n" keeps
    // its first one.
    if (filled > 0 && pin.data()[filled - 1] == '\r')
        --filled;
    pin.resize(filled);
    return pin;
}

// Refusals that open() records and does not try again. Any other login failure goes through fail()
// and leaves the next call free to log in once more.
bool isPinRefusal(CK_RV rv) {
    return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE ||
           rv == CKR_PIN_EXPIRED || rv == CKR_PIN_LOCKED;
}

// Tokens whose PIN was refused in this process, by module and label, with the refusal. A token
// counts every wrong try and locks after a few: the same wrong PIN is never offered twice.
struct RefusedPins {
    // Needed because each store logs in on a worker thread of its own, while this map is common to
    // all of them.
    std::mutex mutex;
    std::map<std::string, std::pair<CK_RV, std::string>> refusals;
};

RefusedPins& refusedPins() {
    static RefusedPins pins;
    return pins;
}

// A token by its module, label and serial number: a token made again under the same label is
// another token, with tries of its own.
std::string tokenKey(const Pkcs11Config& config, const CK_TOKEN_INFO& info) {
    // The serial number is taken at its full fixed width, padding included, because the field has
    // no terminator.
    return config.modulePath + '\n' + config.tokenLabel + '\n' +
           std::string(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
}

} // namespace

std::string describePinRefusal(unsigned long rv, unsigned long tokenFlags) {
    std::string text = "The hardware key token refused the PIN";
    if (const char* name = rvName(rv))
        text += std::string(" (") + name + ").";
    else
        text += " (CK_RV " + std::to_string(rv) + ").";
    // The most serious state wins and only one sentence is added: with both the final-try and the
    // count-low flag set, the text speaks of one more wrong PIN. Flags of 0 add nothing about
    // tries, unless the code itself says that the PIN is locked.
    if (rv == CKR_PIN_LOCKED || (tokenFlags & CKF_USER_PIN_LOCKED) != 0)
        text += " The token has locked its PIN.";
    else if ((tokenFlags & CKF_USER_PIN_FINAL_TRY) != 0)
        text += " One more wrong PIN locks the token.";
    else if ((tokenFlags & CKF_USER_PIN_COUNT_LOW) != 0)
        text += " The token reports that only a few tries are left before it locks.";
    text += " The PIN is not tried again until Kestrivane Authenticator is started again; correct "
            "KESTRIVANE_PKCS11_PIN_FILE first.";
    return text;
}

// The module and the one session of a store. Touched only on the worker thread.
struct Pkcs11KeyStore::Token {
    Pkcs11Config config;
    CK_FUNCTION_LIST* module = nullptr;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;

    // Checks a call's result and throws on failure. A lost session is dropped before the throw, so
    // the current call still fails, but the next one finds no session and open() builds a new one.
    // The module itself is released only when it says that it is not initialised.
    void check(CK_RV rv, const char* what) {
        if (rv == CKR_OK)
            return;
        if (sessionLost(rv))
            dropSession(rv == CKR_CRYPTOKI_NOT_INITIALIZED);
        fail(rv, what);
    }

    // The session is closed before the module is finalised, as it needs the module's function
    // list. The result of closing is ignored, because the session may be gone already. Calling
    // this again, or with nothing open, does nothing.
    void dropSession(bool module_too) {
        if (session != CK_INVALID_HANDLE && module)
            module->C_CloseSession(session);
        session = CK_INVALID_HANDLE;
        if (module_too && module) {
            p11_kit_module_finalize(module);
            p11_kit_module_release(module);
            module = nullptr;
        }
    }

    // Runs before each request and does only what is still missing, so a held session costs
    // nothing more. The fields module and session are set only after their step has fully
    // succeeded; a failure halfway therefore leaves a state from which the next call can start
    // again.
    void open() {
        if (!module) {
            CK_FUNCTION_LIST* loaded = p11_kit_module_load(config.modulePath.c_str(), 0);
            if (!loaded)
                throw HardwareKeyError(hardwareKeyErrorDomain, moduleNotLoaded,
                                       "The PKCS#11 module " + config.modulePath +
                                           " (KESTRIVANE_PKCS11_MODULE) could not be loaded.");
            const CK_RV rv = p11_kit_module_initialize(loaded);
            if (rv != CKR_OK) {
                p11_kit_module_release(loaded);
                fail(rv, "start");
            }
            module = loaded;
        }
        if (session != CK_INVALID_HANDLE)
            return;

        const CK_SLOT_ID slot = findSlot();
        // A PIN this token refused before is not offered again.
        CK_TOKEN_INFO tokenInfo{};
        // Should the token information not be available, the key is built with a zeroed serial
        // number. Module and label alone then tell such tokens apart.
        const std::string token = module->C_GetTokenInfo(slot, &tokenInfo) == CKR_OK
                                      ? tokenKey(config, tokenInfo)
                                      : tokenKey(config, CK_TOKEN_INFO{});
        {
            // Checked before a session is opened or the PIN source is asked, so a recorded refusal
            // costs the token no try. The stored code and text are thrown again unchanged.
            RefusedPins& pins = refusedPins();
            std::lock_guard lock(pins.mutex);
            const auto refused = pins.refusals.find(token);
            if (refused != pins.refusals.end())
                throw HardwareKeyError(pkcs11ErrorDomain, static_cast<std::int64_t>(refused->second.first),
                                       refused->second.second);
        }
        CK_SESSION_HANDLE opened = CK_INVALID_HANDLE;
        check(module->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &opened),
              "open a session");
        SecureBytes pin;
        // The new handle is still only a local variable here, so dropSession() would not find it.
        // Each way out before the assignment at the end has to close it itself.
        try {
            pin = config.pinSource ? config.pinSource() : readPin(config.pinFile);
        } catch (...) {
            module->C_CloseSession(opened);
            throw;
        }
        const CK_RV rv = module->C_Login(opened, CKU_USER, pin.data(), static_cast<CK_ULONG>(pin.size()));
        // Wiped before the result is examined, so that the failure paths below, which leave by
        // throwing, do not carry the PIN any further.
        pin.wipe();
        // In PKCS#11 the login belongs to the application's use of the token, not to one session.
        // Another session of this process may have logged in already, and that login serves this
        // session as well.
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
            module->C_CloseSession(opened);
            if (isPinRefusal(rv)) {
                CK_TOKEN_INFO info{};
                // Asked after the failed login, so the flags already count that try. If the token
                // cannot answer, 0 makes the message leave out the remaining tries.
                const CK_FLAGS flags = module->C_GetTokenInfo(slot, &info) == CKR_OK ? info.flags : 0;
                std::string description = describePinRefusal(rv, flags);
                {
                    RefusedPins& pins = refusedPins();
                    std::lock_guard lock(pins.mutex);
                    pins.refusals.insert_or_assign(token, std::make_pair(rv, description));
                }
                throw HardwareKeyError(pkcs11ErrorDomain, static_cast<std::int64_t>(rv), description);
            }
            fail(rv, "log in");
        }
        session = opened;
    }

    CK_SLOT_ID findSlot() {
        CK_ULONG count = 0;
        // The first call, without a buffer, only asks for the number of slots; the second fills
        // the list and may lower the count, hence the second resize. CK_TRUE limits the list to
        // slots that hold a token.
        check(module->C_GetSlotList(CK_TRUE, nullptr, &count), "list its slots");
        std::vector<CK_SLOT_ID> slots(count);
        if (count > 0)
            check(module->C_GetSlotList(CK_TRUE, slots.data(), &count), "list its slots");
        slots.resize(count);
        for (const CK_SLOT_ID slot : slots) {
            CK_TOKEN_INFO info{};
            // A slot whose information cannot be read is passed over rather than failing the
            // search, so one faulty reader does not hide the wanted token in another. If several
            // tokens carry the label, the first one listed is used.
            if (module->C_GetTokenInfo(slot, &info) == CKR_OK && labelOf(info) == config.tokenLabel)
                return slot;
        }
        throw HardwareKeyError(hardwareKeyErrorDomain, tokenNotFound,
                               "The hardware key token \"" + config.tokenLabel +
                                   "\" (KESTRIVANE_PKCS11_TOKEN) was not found in " + config.modulePath +
                                   ".");
    }

    // Collects the handles in batches of up to 16 until a batch comes back empty: 20 matches take
    // three calls, giving 16, 4 and 0. The query's attributes point at the caller's variables,
    // which must stay alive until this returns.
    std::vector<CK_OBJECT_HANDLE> findObjects(std::vector<CK_ATTRIBUTE>& query) {
        check(module->C_FindObjectsInit(session, query.data(), static_cast<CK_ULONG>(query.size())),
              "search its keys");
        std::vector<CK_OBJECT_HANDLE> found;
        CK_RV rv = CKR_OK;
        for (;;) {
            CK_OBJECT_HANDLE batch[16];
            CK_ULONG got = 0;
            rv = module->C_FindObjects(session, batch, 16, &got);
            if (rv != CKR_OK || got == 0)
                break;
            found.insert(found.end(), batch, batch + got);
        }
        // The search is ended before its result is checked. A session allows one search at a time,
        // so throwing first would leave it active and make the next C_FindObjectsInit fail.
        module->C_FindObjectsFinal(session);
        check(rv, "search its keys");
        return found;
    }

    // Every EC key object with the tag; only private keys when `privateOnly`.
    std::vector<CK_OBJECT_HANDLE> keysWithTag(HardwareKeyStore::Bytes& tag, bool privateOnly) {
        CK_KEY_TYPE keyType = CKK_EC;
        CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        std::vector<CK_ATTRIBUTE> query{
            {CKA_KEY_TYPE, &keyType, sizeof keyType},
            {CKA_ID, tag.data(), static_cast<CK_ULONG>(tag.size())},
        };
        // Without the class attribute the query matches both halves of a pair, as create() gives
        // them the same CKA_ID.
        if (privateOnly)
            query.push_back({CKA_CLASS, &privateClass, sizeof privateClass});
        return findObjects(query);
    }

    ~Token() { dropSession(true); }
};

// Runs the calls into the module one at a time on a thread of its own, so that the caller can
// stop waiting for a token that does not answer.
class Pkcs11KeyStore::Worker {
public:
    static std::shared_ptr<Worker> start() {
        auto worker = std::shared_ptr<Worker>(new Worker);
        // The thread keeps the worker alive: a worker abandoned in a stalled call ends by itself
        // once the call returns.
        worker->thread_ = std::thread([self = worker] { self->loop(); });
        return worker;
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Call this once, as the thread can be joined or detached only once. Jobs already queued still
    // run, because loop() leaves only when the queue is empty. Without waiting, the thread is
    // detached and its own reference keeps the worker alive until it ends.
    void stop(bool wait) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (wait)
            thread_.join();
        else
            thread_.detach();
    }

private:
    Worker() = default;

    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                // Testing the condition under the lock also covers a job posted, or a stop
                // requested, before the thread began to wait; that notification would otherwise be
                // lost.
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock, so post() and stop() never wait for a slow token. The job and
            // all it captured are destroyed at the end of this pass, before the next one is taken.
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

std::optional<Pkcs11Config> Pkcs11Config::fromEnvironment() {
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    Pkcs11Config config;
    config.modulePath = env("KESTRIVANE_PKCS11_MODULE");
    // An unset and an empty variable count the same. The module alone decides whether a store is
    // configured; a missing PIN file, for example, shows up only at the first login.
    if (config.modulePath.empty())
        return std::nullopt;
    config.tokenLabel = env("KESTRIVANE_PKCS11_TOKEN");
    config.pinFile = env("KESTRIVANE_PKCS11_PIN_FILE");
    return config;
}

// The configuration is kept twice: the caller's thread reads the timeout from config_, while the
// worker uses the copy inside the token, so the two threads share no configuration object.
Pkcs11KeyStore::Pkcs11KeyStore(Pkcs11Config config)
    : config_(config)
    , token_(std::make_shared<Token>())
    , worker_(Worker::start()) {
    token_->config = std::move(config);
}

Pkcs11KeyStore::~Pkcs11KeyStore() {
    if (!stalled_) {
        // Closing the session and finalising happen on the worker too, and are bounded as well.
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        // Moving token_ into the job leaves it the last reference, as earlier jobs have been
        // destroyed by then. The reset therefore runs ~Token on the worker, and the promise is
        // fulfilled only after the module has been finalised.
        worker_->post([token = std::move(token_), closed]() mutable {
            token.reset();
            closed->set_value();
        });
        stalled_ = done.wait_for(config_.callTimeout) != std::future_status::ready;
    }
    // Joins only a worker known to have finished its closing job. Joining a stalled one could
    // block the destructor for as long as the token stays silent.
    worker_->stop(!stalled_);
}

namespace {

// A failure made on the worker thread, carried back as a value and thrown again on the caller's
// thread: no exception object is shared between the two threads.
struct Failure {
    bool exportFailed = false;
    std::string domain;
    std::int64_t code = 0;
    std::string description;
};

template <typename Value> using Outcome = std::variant<Value, Failure>;

// Runs on the worker thread. A call without a result yields std::monostate, since a variant cannot
// hold void. The token's type is a template parameter because Pkcs11KeyStore::Token is private and
// cannot be named here. The handlers go from derived to base: with PlatformError first, an export
// failure would lose its flag and look as if no key had been made.
template <typename Call, typename Token> auto attempt(Call& call, Token& token) {
    using Result = std::invoke_result_t<Call&, Token&>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    try {
        token.open();
        if constexpr (std::is_void_v<Result>) {
            call(token);
            return Outcome<Value>(std::monostate{});
        } else {
            return Outcome<Value>(call(token));
        }
    } catch (const HardwareKeyExportError& error) {
        return Outcome<Value>(Failure{true, error.domain(), error.code(), error.description()});
    } catch (const PlatformError& error) {
        return Outcome<Value>(Failure{false, error.domain(), error.code(), error.description()});
    } catch (const Error& error) { // the crypto helpers' refusal of a malformed reply
        return Outcome<Value>(Failure{false, hardwareKeyErrorDomain, malformedReply, error.description()});
    } catch (const std::exception&) {
        return Outcome<Value>(
            Failure{false, hardwareKeyErrorDomain, storeFailed, "The hardware key store failed."});
    }
}

} // namespace

// Carries one request to the worker and its result back. The timeout covers the whole job,
// including loading the module and logging in when those are still due. Running out of time
// cancels nothing: the job goes on, so a create() reported as timed out may still make its key.
// The flag stalled_ has no lock, so one store must not be called from several threads at once.
template <typename Call> auto Pkcs11KeyStore::run(Call call) {
    if (stalled_)
        throw HardwareKeyError(hardwareKeyErrorDomain, callTimedOut,
                               "The hardware key token did not answer in time.");
    using Result = std::invoke_result_t<Call&, Token&>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    // Shared, because the caller may give up and return while the worker has yet to set the value.
    // It also keeps the closure copyable, which std::function demands and a bare std::promise
    // would prevent.
    auto promise = std::make_shared<std::promise<Outcome<Value>>>();
    auto outcome = promise->get_future();
    worker_->post([token = token_, call = std::move(call), promise]() mutable {
        promise->set_value(attempt(call, *token));
    });
    if (outcome.wait_for(config_.callTimeout) != std::future_status::ready) {
        stalled_ = true;
        throw HardwareKeyError(hardwareKeyErrorDomain, callTimedOut,
                               "The hardware key token did not answer in time.");
    }
    auto result = outcome.get();
    if (auto* failure = std::get_if<Failure>(&result)) {
        if (failure->exportFailed)
            throw HardwareKeyExportError(failure->domain, failure->code, failure->description);
        throw HardwareKeyError(failure->domain, failure->code, failure->description);
    }
    if constexpr (!std::is_void_v<Result>)
        return std::get<Value>(std::move(result));
}

HardwareKeyStore::Bytes Pkcs11KeyStore::create(std::span<const std::uint8_t> tagBytes) {
    // The tag is copied, here and in the other methods, because after a timeout the job can
    // outlive the caller's buffer. The lambda is mutable since CK_ATTRIBUTE wants pointers to
    // non-const data; for the same reason the curve parameters and the label are copied into local
    // variables.
    return run([tag = Bytes(tagBytes.begin(), tagBytes.end())](Token& token) mutable {
        CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        CK_BBOOL no = CK_FALSE;
        CK_KEY_TYPE keyType = CKK_EC;
        CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        std::vector<CK_BYTE> params(std::begin(p256Params), std::end(p256Params));
        std::string label = keyLabel;
        CK_ATTRIBUTE publicTemplate[] = {
            {CKA_CLASS, &publicClass, sizeof publicClass},
            {CKA_KEY_TYPE, &keyType, sizeof keyType},
            {CKA_TOKEN, &yes, sizeof yes},
            {CKA_PRIVATE, &no, sizeof no},
            {CKA_VERIFY, &yes, sizeof yes},
            {CKA_EC_PARAMS, params.data(), static_cast<CK_ULONG>(params.size())},
            {CKA_ID, tag.data(), static_cast<CK_ULONG>(tag.size())},
            {CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())},
        };
        CK_ATTRIBUTE privateTemplate[] = {
            {CKA_CLASS, &privateClass, sizeof privateClass},
            {CKA_KEY_TYPE, &keyType, sizeof keyType},
            {CKA_TOKEN, &yes, sizeof yes},
            {CKA_PRIVATE, &yes, sizeof yes},
            {CKA_SENSITIVE, &yes, sizeof yes},
            {CKA_EXTRACTABLE, &no, sizeof no},
            {CKA_SIGN, &yes, sizeof yes},
            {CKA_ID, tag.data(), static_cast<CK_ULONG>(tag.size())},
            {CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())},
        };
        CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
        token.check(token.module->C_GenerateKeyPair(token.session, &mechanism, publicTemplate,
                                                    std::size(publicTemplate), privateTemplate,
                                                    std::size(privateTemplate), &publicKey, &privateKey),
                    "generate a key");

        // CKA_EC_POINT is a DER OCTET STRING around the point; a few modules give the bare point.
        CK_ATTRIBUTE point{CKA_EC_POINT, nullptr, 0};
        // Asked first without a buffer to learn the length, then again with one of that size. A
        // length that is unavailable or above 256 leaves the buffer empty, which the size checks
        // below turn into a malformed reply.
        CK_RV rv = token.module->C_GetAttributeValue(token.session, publicKey, &point, 1);
        std::vector<CK_BYTE> encoded;
        if (rv == CKR_OK && point.ulValueLen != CK_UNAVAILABLE_INFORMATION && point.ulValueLen <= 256) {
            encoded.resize(point.ulValueLen);
            point.pValue = encoded.data();
            rv = token.module->C_GetAttributeValue(token.session, publicKey, &point, 1);
            encoded.resize(point.ulValueLen);
        }
        // From here on the pair exists on the token, so failures must be HardwareKeyExportError. A
        // plain HardwareKeyError would tell the caller that no key was made.
        if (rv != CKR_OK)
            throw HardwareKeyExportError(
                pkcs11ErrorDomain, static_cast<std::int64_t>(rv),
                "The public key of the hardware-backed device key could not be exported.");
        Bytes publicPoint;
        // The wrapped form is 67 bytes: tag 0x04, length 65, then the point. The bare point is 65
        // bytes and starts with 0x04 too, so the size has to tell them apart. Any other size
        // leaves publicPoint empty and is refused below.
        if (encoded.size() == 67 && encoded[0] == 0x04 && encoded[1] == 65)
            publicPoint.assign(encoded.begin() + 2, encoded.end());
        else if (encoded.size() == 65)
            publicPoint.assign(encoded.begin(), encoded.end());
        if (publicPoint.size() != 65 || publicPoint[0] != 0x04)
            throw HardwareKeyExportError(
                hardwareKeyErrorDomain, malformedReply,
                "The public key of the hardware-backed device key could not be exported.");
        return publicPoint;
    });
}

bool Pkcs11KeyStore::find(std::span<const std::uint8_t> tagBytes) {
    return run([tag = Bytes(tagBytes.begin(), tagBytes.end())](Token& token) mutable {
        // Only the private half counts: a public key left alone under the tag cannot sign and
        // gives false.
        return !token.keysWithTag(tag, true).empty();
    });
}

std::size_t Pkcs11KeyStore::objectCount(std::span<const std::uint8_t> tagBytes) {
    return run([tag = Bytes(tagBytes.begin(), tagBytes.end())](Token& token) mutable {
        // A complete pair counts as 2.
        return token.keysWithTag(tag, false).size();
    });
}

void Pkcs11KeyStore::remove(std::span<const std::uint8_t> tagBytes) {
    run([tag = Bytes(tagBytes.begin(), tagBytes.end())](Token& token) mutable {
        // All handles are collected before the first deletion, so no search is running while
        // objects disappear. The first failure ends the loop and leaves the remaining objects in
        // place; calling remove() again finds them.
        for (const CK_OBJECT_HANDLE object : token.keysWithTag(tag, false))
            token.check(token.module->C_DestroyObject(token.session, object), "delete a key");
    });
}

HardwareKeyStore::Bytes Pkcs11KeyStore::sign(std::span<const std::uint8_t> tagBytes,
                                             std::span<const std::uint8_t> message) {
    // The digest is taken here: the message itself need not travel to the worker.
    Bytes digest = crypto::sha256(message);
    return run(
        [tag = Bytes(tagBytes.begin(), tagBytes.end()), digest = std::move(digest)](Token& token) mutable {
            const auto keys = token.keysWithTag(tag, true);
            if (keys.empty())
                throw HardwareKeyError(hardwareKeyErrorDomain, keyNotFound,
                                       "The hardware-backed device key was not found.");
            CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
            // With several private keys under one tag, the first that the token lists signs. This
            // is why create() expects the caller to have removed an older key.
            token.check(token.module->C_SignInit(token.session, &mechanism, keys.front()), "sign");
            // Larger than the 64 bytes expected: the search matches EC keys of any curve, and a
            // somewhat longer signature can so be received and then refused by its length.
            CK_BYTE raw[132];
            CK_ULONG length = sizeof raw;
            token.check(token.module->C_Sign(token.session, digest.data(),
                                             static_cast<CK_ULONG>(digest.size()), raw, &length),
                        "sign");
            if (length != 64)
                throw HardwareKeyError(hardwareKeyErrorDomain, malformedReply,
                                       "The hardware key token returned a malformed signature.");
            // The token gives r and s as two plain 32-byte numbers, while callers are promised the
            // DER form.
            return crypto::ecdsaP256RawToDer(std::span<const std::uint8_t>(raw, length));
        });
}

// Does not contact the token. A wrong module path or label still yields a PKCS#11 store, whose
// first call reports the fault, rather than a silent change to the unavailable store.
std::unique_ptr<HardwareKeyStore> makeHardwareKeyStore() {
    if (auto config = Pkcs11Config::fromEnvironment())
        return std::make_unique<Pkcs11KeyStore>(std::move(*config));
    return std::make_unique<UnavailableHardwareKeyStore>();
}

} // namespace kestrivane::platform
