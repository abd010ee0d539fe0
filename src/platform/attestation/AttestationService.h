#pragma once

#include "common/Error.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrivane::platform {

inline constexpr const char* attestationErrorDomain = "KestrivaneAttestation";

// A failure the attestation service reports, with its own domain, code and description. The
// enrolment shows the description unchanged.
class AttestationError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// One answer of the service, as its completion hands it over: a value, an error, both or
// neither. Judging it (an error wins, an empty answer is unusable) is the caller's business.
template <typename Value> struct AttestationAnswer {
    std::optional<Value> value;
    std::optional<AttestationError> error;
};

using AttestationKeyAnswer = AttestationAnswer<std::string>;                 // the key identifier
using AttestationObjectAnswer = AttestationAnswer<std::vector<std::uint8_t>>; // the attestation object

// The SHA-256 of the client data the attestation is bound to.
using ClientDataHash = std::array<std::uint8_t, 32>;

// The device's attestation service: it makes keys that it can later vouch for, and attests such
// a key for a hash of client data, so that a broker can tell that the enrolment comes from a
// genuine installation of the app on a genuine device.
//
// Each request is answered exactly once through its completion, on a thread of the service's
// own choosing and possibly before the request call returns. Callers that need the main thread
// must hop there themselves.
class AttestationService {
public:
    virtual ~AttestationService() = default;

    // Whether this device offers attestation at all. Asked before every use; cheap.
    virtual bool isSupported() const = 0;

    // Generates a new attestation key; the answer carries its identifier text (Base64).
    virtual void generateKey(std::function<void(AttestationKeyAnswer)> completion) = 0;

    // Attests the key with this identifier for the client-data hash; the answer carries the
    // attestation object, opaque bytes for the broker.
    virtual void attestKey(std::string keyId, ClientDataHash clientDataHash,
                           std::function<void(AttestationObjectAnswer)> completion) = 0;
};

} // namespace kestrivane::platform
