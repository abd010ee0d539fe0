#include "platform/hardwarekeys/tpm/TpmKeyStore.h"

#include "common/SecureBytes.h"
#include "platform/random/RandomSource.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace kestrivane::platform {

namespace {

constexpr std::size_t pinBytes = 16; // 128 random bits, written as 32 hexadecimal digits

[[noreturn]] void refused(CK_RV rv, const char* what) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%lX", static_cast<unsigned long>(rv));
    throw HardwareKeyError(pkcs11ErrorDomain, static_cast<std::int64_t>(rv),
                           std::string("The TPM refused to ") + what + " (CK_RV " + code + ").");
}

// A random PIN of hexadecimal digits, built in a SecureBytes so that no copy of it is left behind.
SecureBytes randomPin(RandomSource& random) {
    const SecureBytes bytes = random.bytes(pinBytes);
    static constexpr char digits[] = "0123456789abcdef";
    SecureBytes pin(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        pin.data()[2 * i] = static_cast<std::uint8_t>(digits[bytes.data()[i] >> 4]);
        pin.data()[2 * i + 1] = static_cast<std::uint8_t>(digits[bytes.data()[i] & 15]);
    }
    return pin;
}

// Runs `call` on a thread of its own and waits at most `bound` for it; a call that overruns is
// left to finish by itself (it owns everything it uses).
template <typename Call> auto bounded(Call call, std::chrono::milliseconds bound) {
    using Result = std::invoke_result_t<Call&>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto outcome = promise->get_future();
    std::thread([promise, call = std::move(call)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                call();
                promise->set_value();
            } else {
                promise->set_value(call());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    if (outcome.wait_for(bound) != std::future_status::ready)
        throw HardwareKeyError(hardwareKeyErrorDomain, tpmTimedOut, "The TPM did not answer in time.");
    return outcome.get();
}

// tpm2-pkcs11 makes its store directory readable by the user's group; ours is made first, for the
// user alone, where tpm2-pkcs11 would otherwise make it (TPM2_PKCS11_STORE, else ~/.tpm2_pkcs11
// when there is no system store in /etc/tpm2_pkcs11).
std::filesystem::path prepareStoreDirectory() {
    std::error_code ignored;
    std::filesystem::path directory;
    if (const char* store = std::getenv("TPM2_PKCS11_STORE"); store && *store) {
        directory = store;
    } else {
        if (std::filesystem::exists("/etc/tpm2_pkcs11", ignored))
            return "/etc/tpm2_pkcs11";
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return {};
        directory = std::filesystem::path(home) / ".tpm2_pkcs11";
    }
    if (!std::filesystem::exists(directory, ignored))
        ::mkdir(directory.c_str(), 0700);
    return directory;
}

// Two programs of ours making the token at once would each save a PIN and the later one would
// overwrite the PIN of the other's token: the making is serialised by a lock file in the store.
class StoreLock {
public:
    StoreLock(const std::filesystem::path& directory, std::chrono::milliseconds bound) {
        if (directory.empty())
            return;
        fd_ = ::open((directory / ".kestrivane-token.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return; // a store we cannot write to cannot take a new token either: the module says so
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd_);
                fd_ = -1;
                throw HardwareKeyError(hardwareKeyErrorDomain, tpmTimedOut,
                                       "Another program is making the TPM device key token.");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~StoreLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int fd_ = -1;
};

// One use of the module: loaded, initialised, and finalised and released at the end.
class Module {
public:
    explicit Module(const std::string& path) {
        prepareStoreDirectory();
        module_ = p11_kit_module_load(path.c_str(), 0);
        if (!module_)
            throw HardwareKeyError(hardwareKeyErrorDomain, tpmModuleNotLoaded,
                                   "The tpm2-pkcs11 module could not be loaded.");
        const CK_RV rv = p11_kit_module_initialize(module_);
        if (rv != CKR_OK) {
            p11_kit_module_release(module_);
            refused(rv, "start");
        }
    }
    ~Module() {
        p11_kit_module_finalize(module_);
        p11_kit_module_release(module_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    CK_FUNCTION_LIST* operator->() const { return module_; }

    struct Slot {
        CK_SLOT_ID id;
        CK_TOKEN_INFO info;
    };
    std::vector<Slot> slots() {
        CK_ULONG count = 0;
        CK_RV rv = module_->C_GetSlotList(CK_TRUE, nullptr, &count);
        std::vector<CK_SLOT_ID> ids(count);
        if (rv == CKR_OK && count > 0)
            rv = module_->C_GetSlotList(CK_TRUE, ids.data(), &count);
        if (rv != CKR_OK)
            refused(rv, "list its tokens");
        ids.resize(count);
        std::vector<Slot> found;
        for (const CK_SLOT_ID id : ids) {
            Slot slot{id, {}};
            if (module_->C_GetTokenInfo(id, &slot.info) == CKR_OK)
                found.push_back(slot);
        }
        return found;
    }

private:
    CK_FUNCTION_LIST* module_ = nullptr;
};

std::string labelOf(const CK_TOKEN_INFO& info) {
    std::string label(reinterpret_cast<const char*>(info.label), sizeof(info.label));
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0'))
        label.pop_back();
    return label;
}

bool ourToken(const CK_TOKEN_INFO& info, const std::string& label) {
    return (info.flags & CKF_TOKEN_INITIALIZED) && labelOf(info) == label;
}

// Initialises a free token of tpm2-pkcs11 under the label and gives it the user PIN.
void makeToken(const std::string& modulePath, const std::string& label, const SecureBytes& soPin,
               const SecureBytes& userPin) {
    Module module(modulePath);
    std::optional<CK_SLOT_ID> free;
    for (const auto& slot : module.slots()) {
        if (ourToken(slot.info, label)) // made by someone else since we looked: not ours to take
            throw HardwareKeyError(hardwareKeyErrorDomain, tpmNoFreeSlot,
                                   "A TPM token of the device key's label appeared while it was being made.");
        if (!free && !(slot.info.flags & CKF_TOKEN_INITIALIZED))
            free = slot.id;
    }
    if (!free)
        throw HardwareKeyError(hardwareKeyErrorDomain, tpmNoFreeSlot,
                               "tpm2-pkcs11 offers no free token to make the device key token from.");

    CK_UTF8CHAR paddedLabel[32];
    std::fill(std::begin(paddedLabel), std::end(paddedLabel), static_cast<CK_UTF8CHAR>(' '));
    std::copy(label.begin(), label.end(), paddedLabel);
    auto* so = const_cast<CK_UTF8CHAR*>(soPin.data());
    auto* user = const_cast<CK_UTF8CHAR*>(userPin.data());
    CK_RV rv = module->C_InitToken(*free, so, static_cast<CK_ULONG>(soPin.size()), paddedLabel);
    if (rv != CKR_OK)
        refused(rv, "make the device key token");
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    rv = module->C_OpenSession(*free, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK)
        refused(rv, "open the new device key token");
    rv = module->C_Login(session, CKU_SO, so, static_cast<CK_ULONG>(soPin.size()));
    if (rv == CKR_OK) {
        rv = module->C_InitPIN(session, user, static_cast<CK_ULONG>(userPin.size()));
        module->C_Logout(session);
    }
    module->C_CloseSession(session);
    if (rv != CKR_OK)
        refused(rv, "set the PIN of the device key token");
}

bool isPinRefusal(const HardwareKeyError& error) {
    if (error.domain() != pkcs11ErrorDomain)
        return false;
    const auto rv = static_cast<CK_RV>(error.code());
    return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE || rv == CKR_PIN_EXPIRED ||
           rv == CKR_PIN_LOCKED;
}

// Runs a call of the key store. Its words for a refused PIN are those of a configured token (the
// PIN file to correct); the PIN of our token is the one in the keychain.
template <typename Call> auto withTpmWords(const std::string& label, Call call) {
    try {
        return call();
    } catch (const HardwareKeyError& error) {
        if (!isPinRefusal(error))
            throw;
        throw HardwareKeyError(error.domain(), error.code(),
                               "The TPM device key token refused the PIN kept in the keychain; remove the token "
                               "(tpm2_ptool rmtoken --label \"" +
                                   label + "\") and enrol again.");
    }
}

} // namespace

TpmKeyStore::TpmKeyStore(TpmTokenConfig config, Keychain& keychain, RandomSource& random,
                         RefusalNotice notice)
    : config_(std::move(config))
    , keychain_(keychain)
    , random_(random)
    , notice_(std::move(notice))
    , keys_([this] {
        Pkcs11Config keys;
        keys.modulePath = config_.modulePath;
        keys.tokenLabel = config_.tokenLabel;
        keys.callTimeout = config_.callTimeout;
        // Read at each login, on the key store's worker thread, and wiped by it after the login.
        keys.pinSource = [&keychain = keychain_, item = config_.pinItem]() -> SecureBytes {
            KeychainCopyResult found;
            try {
                found = keychain.copy(item);
            } catch (const std::exception&) {
                found.status = keychainIOError;
            }
            if (found.status == keychainSuccess && found.data && !found.data->empty())
                return std::move(*found.data);
            if (found.status == keychainItemNotFound || found.status == keychainSuccess)
                throw HardwareKeyError(hardwareKeyErrorDomain, tpmPinMissing,
                                       "The PIN of the TPM device key token is not in the keychain.");
            throw HardwareKeyError(
                hardwareKeyErrorDomain, tpmPinKeychainFailed,
                "The PIN of the TPM device key token could not be read from the keychain.");
        };
        return keys;
    }()) {}

TpmKeyStore::~TpmKeyStore() = default;

bool TpmKeyStore::tokenExists() {
    if (tokenSeen_)
        return true;
    tokenSeen_ = bounded(
        [path = config_.modulePath, label = config_.tokenLabel] {
            Module module(path);
            for (const auto& slot : module.slots())
                if (ourToken(slot.info, label))
                    return true;
            return false;
        },
        config_.callTimeout);
    return tokenSeen_;
}

TpmKeyStore::TokenState TpmKeyStore::ensureToken() {
    if (tokenExists())
        return TokenState::present;
    if (config_.tokenLabel.empty() || config_.tokenLabel.size() > 32)
        throw HardwareKeyError(hardwareKeyErrorDomain, tpmLabelTooLong,
                               "The label of the TPM device key token must have 1 to 32 bytes.");

    const StoreLock lock(prepareStoreDirectory(), config_.callTimeout);
    tokenSeen_ = false;
    if (tokenExists()) // made by another program of ours while we waited for the lock
        return TokenState::present;

    // The PIN is saved before the token is made, so that no token is ever left without it.
    SecureBytes userPin = randomPin(random_);
    KeychainStatus saved = keychainIOError;
    try {
        saved = keychain_.update(config_.pinItem, userPin);
        if (saved == keychainItemNotFound)
            saved = keychain_.add(config_.pinItem, userPin);
    } catch (const std::exception&) {
        saved = keychainIOError;
    }
    if (saved != keychainSuccess)
        throw HardwareKeyError(hardwareKeyErrorDomain, tpmPinKeychainFailed,
                               "The PIN of the TPM device key token could not be saved in the keychain.");
    try {
        bounded([path = config_.modulePath, label = config_.tokenLabel, so = randomPin(random_),
                 user = userPin.clone()] { makeToken(path, label, so, user); },
                config_.callTimeout);
    } catch (const HardwareKeyError& error) {
        // A TPM that did not answer in time may still make the token: its PIN stays.
        if (error.domain() == hardwareKeyErrorDomain && error.code() == tpmTimedOut)
            throw;
        try {
            keychain_.remove(config_.pinItem);
        } catch (const std::exception&) {
            // A PIN left for a token that does not exist is replaced when the token is made.
        }
        throw;
    }
    userPin.wipe();
    tokenSeen_ = true;
    return TokenState::made;
}

TpmKeyStore::TokenState TpmKeyStore::prepareToken() {
    const TokenState state = ensureToken();
    // Looking for a key logs in, which proves the PIN in the keychain.
    static const std::uint8_t probeTag[] = {'k', 'e', 's', 't', 'r', 'i', 'v', 'a', 'n', 'e'};
    withTpmWords(config_.tokenLabel, [&] { return keys_.find(probeTag); });
    return state;
}

HardwareKeyStore::Bytes TpmKeyStore::create(std::span<const std::uint8_t> tag) {
    try {
        ensureToken();
        return withTpmWords(config_.tokenLabel, [&] { return keys_.create(tag); });
    } catch (const HardwareKeyError& error) {
        if (notice_ && !noticeGiven_) {
            noticeGiven_ = true;
            notice_("The TPM did not make the device key: " + error.description() +
                    " The legacy Ed25519 key in the keychain is used instead.");
        }
        throw;
    }
}

bool TpmKeyStore::find(std::span<const std::uint8_t> tag) {
    return tokenExists() && withTpmWords(config_.tokenLabel, [&] { return keys_.find(tag); });
}

void TpmKeyStore::remove(std::span<const std::uint8_t> tag) {
    if (tokenExists())
        withTpmWords(config_.tokenLabel, [&] { keys_.remove(tag); });
}

HardwareKeyStore::Bytes TpmKeyStore::sign(std::span<const std::uint8_t> tag,
                                          std::span<const std::uint8_t> message) {
    return withTpmWords(config_.tokenLabel, [&] { return keys_.sign(tag, message); });
}

std::size_t TpmKeyStore::objectCount(std::span<const std::uint8_t> tag) {
    return tokenExists() ? keys_.objectCount(tag) : 0;
}

} // namespace kestrivane::platform
