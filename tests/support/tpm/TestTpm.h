#pragma once

#include "platform/hardwarekeys/Pkcs11KeyStore.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrivane::testsupport {

// Sets environment variables for the life of the object and puts the earlier values back after.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };
    void save(const std::string& name);
    std::vector<Saved> saved_;
};

// The software TPM of scripts/with-test-services: its TCTI (tpm2-abrmd on the private session
// bus) and the tpm2-pkcs11 token the script made, read from KESTRIVANE_TEST_TPM_*. Throws
// std::runtime_error, naming the script, when the test runs outside it: a test that needs the TPM
// fails then, it never skips.
class TestTpm {
public:
    TestTpm();

    static std::string modulePath(); // libtpm2_pkcs11.so
    const std::string& tcti() const { return tcti_; }
    const std::string& store() const { return store_; }
    const std::string& tokenLabel() const { return label_; }
    const std::string& pinFile() const { return pinFile_; }
    std::string userPin() const;

    // A store on the script's token, configured as KESTRIVANE_PKCS11_* would configure it.
    platform::Pkcs11Config config() const;

    // Points tpm2-pkcs11 (and the device-key selection) at this TPM and at `store` (the script's
    // token store when empty), for the life of the returned object. Set before the module loads:
    // tpm2-pkcs11 reads both when it is initialised.
    std::unique_ptr<ScopedEnvironment> reach(const std::string& store = {}) const;

    // How many initialised tokens carry the label in the store the environment names now (as
    // tpm2-pkcs11 lists them). Throws std::runtime_error when the module cannot be used.
    static std::size_t tokensLabelled(const std::string& label);

private:
    std::string tcti_;
    std::string store_;
    std::string label_;
    std::string pinFile_;
};

} // namespace kestrivane::testsupport
