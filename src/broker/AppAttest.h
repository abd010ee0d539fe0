#pragma once

#include "platform/attestation/AttestationService.h"

#include <QCoroTask>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace kestrivane::broker {

// The client-data hash an attestation is bound to: the SHA-256 of the broker's attestation
// challenge, read as URL-safe Base64 (an empty challenge is no bytes). Throws
// BrokerAuthenticationError::invalidAttestationChallenge when the text does not decode.
platform::ClientDataHash clientDataHash(std::string_view attestationChallenge);

// The device's attestation service as the enrolment uses it: each request waits for the
// service's single answer and goes on on the main thread, whichever thread the service answered
// on. A collaborator of the broker store.
class AppAttest {
public:
    // `context` lives on the main thread: answers are handed over through its event queue, so
    // none arrives after it is gone.
    AppAttest(platform::AttestationService& service, QObject& context) : service_(&service), context_(&context) {}

    bool isSupported() const { return service_->isSupported(); }

    // The identifier of a newly generated attestation key. Throws the service's error (which
    // wins over a value given with it), or BrokerAuthenticationError::appAttestUnavailable when
    // the answer carries neither.
    QCoro::Task<std::string> generateAppAttestKey();

    // The attestation object of the key for the hash, with the same rules.
    QCoro::Task<std::vector<std::uint8_t>> attestAppKey(std::string keyId, platform::ClientDataHash clientDataHash);

private:
    platform::AttestationService* service_;
    QObject* context_;
};

} // namespace kestrivane::broker
