#pragma once

#include "broker/TestBroker.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrivane::testsupport {

// An enrolment the broker accepted: what the device sent, and the identifiers it was given.
struct AcceptedEnrolment {
    Json body;
    std::string tenantId;
    std::string deviceId; // the broker's own identifier, not the one the device sent
    DeviceKeyAlgorithm algorithm;
    Bytes publicKey;
};

// The test broker's "/v1/authenticator/enrolments/complete": it accepts each issued enrolment
// token once, checks the body (members, their JSON types, the platform, the key and its
// algorithm, the attestation members given together), keeps the device's public key for the
// signed requests that follow and answers with "tenant_id" and a "device_id" of its own making
// ("device-1", "device-2", ...). Failures are scripted through the broker (replyNext, holdNext);
// a scripted reply still leaves the device unknown to the broker.
class EnrolmentEndpoint {
public:
    static constexpr const char* path = "/v1/authenticator/enrolments/complete";

    explicit EnrolmentEndpoint(TestBroker& broker, std::string tenantId = "tenant-1");

    void issueToken(const std::string& token);
    std::vector<AcceptedEnrolment> accepted() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kestrivane::testsupport
