#pragma once

#include "platform/attestation/AttestationService.h"

namespace kestrivane::platform {

// Linux has no attestation service: the app cannot prove to a broker that it runs unaltered on
// a genuine device, so enrolment goes ahead without an attestation. Should it be asked anyway,
// every request is answered at once with an error.
class LinuxAttestationService final : public AttestationService {
public:
    bool isSupported() const override { return false; }
    void generateKey(std::function<void(AttestationKeyAnswer)> completion) override;
    void attestKey(std::string keyId, ClientDataHash clientDataHash,
                   std::function<void(AttestationObjectAnswer)> completion) override;

    static constexpr std::int64_t unsupportedCode = 1;
    static constexpr const char* unsupportedMessage = "Device attestation is not available on this system.";
};

// The process's one Linux service; it keeps no state.
AttestationService& linuxAttestationService();

} // namespace kestrivane::platform
