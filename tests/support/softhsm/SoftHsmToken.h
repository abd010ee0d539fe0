#pragma once

#include "platform/hardwarekeys/Pkcs11KeyStore.h"

#include <string>
#include <vector>

namespace kestrivane::testsupport {

// A fresh, initialised SoftHSM2 token in a temporary directory, for the life of the object.
//
// Construction writes a softhsm2.conf whose token directory is inside the temporary directory,
// initialises a token with a random SO PIN and user PIN, writes the user PIN to a file (mode
// 0600) and points the process environment at it: SOFTHSM2_CONF, KESTRIVANE_PKCS11_MODULE,
// KESTRIVANE_PKCS11_TOKEN and KESTRIVANE_PKCS11_PIN_FILE. Child processes inherit them.
// Destruction restores the previous environment and removes the directory.
//
// One token at a time per process: SoftHSM2 reads SOFTHSM2_CONF when it is initialised, so every
// store opened on an earlier token must be gone before the next token is made.
// Throws std::runtime_error when SoftHSM2 cannot be set up; a test that needs it then fails.
class SoftHsmToken {
public:
    explicit SoftHsmToken(std::string label = "kestrivane-test");
    ~SoftHsmToken();
    SoftHsmToken(const SoftHsmToken&) = delete;
    SoftHsmToken& operator=(const SoftHsmToken&) = delete;

    const std::string& label() const { return label_; }
    const std::string& directory() const { return directory_; }
    const std::string& pinFile() const { return pinFile_; }
    const std::string& userPin() const { return userPin_; }
    static std::string modulePath();

    // The configuration of a store on this token (what Pkcs11Config::fromEnvironment() reads).
    platform::Pkcs11Config config() const;

private:
    struct SavedVariable {
        std::string name;
        bool wasSet = false;
        std::string value;
    };
    void setVariable(const std::string& name, const std::string& value);
    void cleanUp();

    std::string label_;
    std::string directory_;
    std::string pinFile_;
    std::string userPin_;
    std::vector<SavedVariable> saved_;
};

} // namespace kestrivane::testsupport
