/*
 * Answers both kinds of attestation request with the same unsupported error. The completion runs
 * on the calling thread before the request returns, so a caller must not hold a lock that its
 * completion also takes.
 */
#include "platform/attestation/LinuxAttestationService.h"

namespace kestrivane::platform {

namespace {

AttestationError unsupported() {
    return AttestationError(attestationErrorDomain, LinuxAttestationService::unsupportedCode,
                            LinuxAttestationService::unsupportedMessage);
}

} // namespace

void LinuxAttestationService::generateKey(std::function<void(AttestationKeyAnswer)> completion) {
    completion(AttestationKeyAnswer{std::nullopt, unsupported()});
}

void LinuxAttestationService::attestKey(std::string, ClientDataHash,
                                        std::function<void(AttestationObjectAnswer)> completion) {
    completion(AttestationObjectAnswer{std::nullopt, unsupported()});
}

AttestationService& linuxAttestationService() {
    // Created on the first call, which C++ makes thread-safe, and shared by all callers.
    static LinuxAttestationService service;
    return service;
}

} // namespace kestrivane::platform
