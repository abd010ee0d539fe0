#pragma once

#include "common/Error.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrivane::platform {

// Failures the adapter itself detects (nothing configured, a token it cannot find or use, a call
// that did not come back in time). Failures the token reports carry pkcs11ErrorDomain and the
// token's CK_RV as the code.
inline constexpr const char* hardwareKeyErrorDomain = "KestrivaneHardwareKeys";
inline constexpr const char* pkcs11ErrorDomain = "PKCS11";

class HardwareKeyError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The key pair was made but its public key could not be exported. The new key is still in the
// store: the caller decides whether to remove it.
class HardwareKeyExportError : public HardwareKeyError {
public:
    using HardwareKeyError::HardwareKeyError;
};

// A store of P-256 signing keys whose private bytes never leave it (a TPM, a smart card, a
// software token), each found by a byte-string tag. Every call is synchronous and bounded in
// time, and no call answers "no key" when it could not look: that is a HardwareKeyError.
class HardwareKeyStore {
public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~HardwareKeyStore() = default;

    // Generates a new key pair under the tag and returns its public key as the 65-byte
    // uncompressed point (0x04 || X || Y). An existing key with the same tag is left alone: the
    // caller removes it first. Throws HardwareKeyError when no key was made, and
    // HardwareKeyExportError when the key was made but its public key could not be exported.
    virtual Bytes create(std::span<const std::uint8_t> tag) = 0;

    // Whether a private key with this tag exists. Throws HardwareKeyError when it could not look.
    virtual bool find(std::span<const std::uint8_t> tag) = 0;

    // Removes every key (private and public) with this tag; finding none is not a failure.
    // Throws HardwareKeyError when it could not look or remove.
    virtual void remove(std::span<const std::uint8_t> tag) = 0;

    // The ECDSA signature over the SHA-256 of the message, made with the private key of the tag,
    // DER-encoded (X9.62). Throws HardwareKeyError, also when there is no key for the tag.
    virtual Bytes sign(std::span<const std::uint8_t> tag, std::span<const std::uint8_t> message) = 0;

    // A short name of the backend for messages ("PKCS#11", "none").
    virtual std::string backendName() const = 0;

    // Whether this is a store the user set up (a PKCS#11 module named in the environment).
    // Faults of a configured store are reported as such; only a device with none configured
    // enrols with the legacy software key instead.
    virtual bool configured() const { return true; }
};

} // namespace kestrivane::platform
