/*
 * Reads the software TPM's settings from the environment, points tpm2-pkcs11 at that TPM and
 * counts tokens through the module's own PKCS#11 interface. A TestTpm copies its four settings
 * when built, so later changes to the environment do not reach it. The object that reach() returns
 * must still be alive when tokensLabelled() loads the module, since the count covers whichever
 * store the environment names then.
 */
#include "support/tpm/TestTpm.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <sstream>
#include <stdexcept>

namespace kestrivane::testsupport {

namespace {

std::string required(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset.
    if (!value || !*value)
        throw std::runtime_error(
            std::string("TPM set-up: ") + name +
            " is not set; run the tests inside scripts/with-test-services, which starts the "
            "software TPM");
    return value;
}

} // namespace

ScopedEnvironment::~ScopedEnvironment() {
    // Undone newest first, because a name may be saved twice: with A at 0, set to 1 and then to 2,
    // the saved values are 0 and 1, and only the reverse order ends at 0.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->value)
            ::setenv(it->name.c_str(), it->value->c_str(), 1);
        else
            ::unsetenv(it->name.c_str());
    }
}

void ScopedEnvironment::save(const std::string& name) {
    const char* previous = std::getenv(name.c_str());
    // The value is copied before the variable changes; nullopt keeps an absent variable apart from
    // an empty one.
    saved_.push_back({name, previous ? std::optional<std::string>(previous) : std::nullopt});
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
}

TestTpm::TestTpm()
    : tcti_(required("KESTRIVANE_TEST_TPM_TCTI"))
    , store_(required("KESTRIVANE_TEST_TPM_STORE"))
    , label_(required("KESTRIVANE_TEST_TPM_TOKEN"))
    , pinFile_(required("KESTRIVANE_TEST_TPM_PIN_FILE")) {
    if (!std::filesystem::exists(modulePath()))
        throw std::runtime_error("TPM set-up: no tpm2-pkcs11 module at " + modulePath() +
                                 " (scripts/install-deps installs libtpm2-pkcs11-1)");
}

std::string TestTpm::modulePath() {
    return KESTRIVANE_TEST_TPM2_PKCS11_MODULE;
}

std::string TestTpm::userPin() const {
    std::ifstream file(pinFile_);
    std::string pin;
    std::getline(file, pin);
    return pin;
}

platform::Pkcs11Config TestTpm::config() const {
    platform::Pkcs11Config config;
    config.modulePath = modulePath();
    config.tokenLabel = label_;
    config.pinFile = pinFile_;
    return config;
}

std::unique_ptr<ScopedEnvironment> TestTpm::reach(const std::string& store) const {
    auto environment = std::make_unique<ScopedEnvironment>();
    environment->set("TPM2_PKCS11_TCTI", tcti_);
    environment->set("TPM2_PKCS11_STORE", store.empty() ? store_ : store);
    environment->set("TSS2_LOG", "all+NONE");
    environment->set("TPM2_PKCS11_LOG_LEVEL", "0");
    return environment;
}

std::size_t TestTpm::tokensLabelled(const std::string& label) {
    CK_FUNCTION_LIST* module = p11_kit_module_load(modulePath().c_str(), 0);
    if (!module || p11_kit_module_initialize(module) != CKR_OK)
        throw std::runtime_error("TPM set-up: tpm2-pkcs11 does not start");
    CK_ULONG count = 0;
    // The first call, without a buffer, only reports the number of slots; the second fills the
    // list and updates the count that bounds the loop.
    module->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    module->C_GetSlotList(CK_TRUE, slots.data(), &count);
    std::size_t found = 0;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (module->C_GetTokenInfo(slots[i], &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED))
            continue;
        // The label is a fixed-size field padded with blanks and has no terminator, so its length
        // is given explicitly.
        std::string text(reinterpret_cast<const char*>(info.label), sizeof info.label);
        // For an all-blank label the search gives npos, and npos + 1 is 0, so everything is
        // erased.
        text.erase(text.find_last_not_of(' ') + 1);
        if (text == label)
            ++found;
    }
    p11_kit_module_finalize(module);
    p11_kit_module_release(module);
    return found;
}

} // namespace kestrivane::testsupport
