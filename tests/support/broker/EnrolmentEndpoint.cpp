/*
 * Puts one handler on a TestBroker that checks an enrolment body in stages and answers 400 at the
 * first fault. The token is looked up last, so a malformed attempt does not use it up; an unknown
 * token gets 403. An accepted device receives an identifier of the broker's own and is passed to
 * enrolDevice(), where the signed routes find its key later. The endpoint object and the handler
 * share one State, whose tokens and accepted enrolments are read and changed under its mutex.
 */
#include "broker/EnrolmentEndpoint.h"

#include <mutex>
#include <optional>
#include <set>

namespace kestrivane::testsupport {

// Both the endpoint and its route hold this through a shared_ptr, so requests can still be served
// after the endpoint object is gone.
struct EnrolmentEndpoint::State {
    std::string tenantId;
    mutable std::mutex mutex;
    std::set<std::string> tokens;
    std::vector<AcceptedEnrolment> accepted;
};

namespace {

using Answer = TestBroker::Answer;

// Gives the first fault as a 400 answer, or nothing when each listed member is there with its
// type. The flag is true for a string and false for a boolean. Members that are not listed are
// ignored, which is how the optional attestation members get through.
std::optional<Answer> checkMembers(const Json& object, const std::vector<std::pair<std::string, bool>>& members,
                                   const std::string& where) {
    for (const auto& [name, isString] : members) {
        if (!object.contains(name))
            return Answer::error(400, "Missing member " + where + name + ".");
        if (isString ? !object[name].is_string() : !object[name].is_boolean())
            return Answer::error(400, "Member " + where + name + " has the wrong type.");
    }
    return std::nullopt;
}

} // namespace

EnrolmentEndpoint::EnrolmentEndpoint(TestBroker& broker, std::string tenantId) : state_(std::make_shared<State>()) {
    state_->tenantId = std::move(tenantId);
    // The route is registered as a mutation, so dispatch() demands an unused Idempotency-Key
    // before this runs. No verifier is passed, since the device's key first becomes known here.
    broker.route(path, true, [state = state_](const RecordedRequest& request, TestBroker& server) -> Answer {
        const Json body = request.json();
        // Text that is not JSON parses to a discarded value, which is no object either, so it ends
        // here as well.
        if (!body.is_object())
            return Answer::error(400, "The body is not a JSON object.");
        if (auto refusal = checkMembers(body,
                                        {{"enrolment_token", true},
                                         {"device_id", true},
                                         {"device_name", true},
                                         {"platform", true},
                                         {"key_algorithm", true},
                                         {"public_key", true}},
                                        ""))
            return *refusal;
        if (!body.contains("security_posture") || !body["security_posture"].is_object())
            return Answer::error(400, "Member security_posture must be an object.");
        if (auto refusal = checkMembers(body["security_posture"],
                                        {{"self_reported_hardware_backed", false},
                                         {"self_reported_strongbox_backed", false},
                                         {"os_version", true},
                                         {"security_patch_level", true},
                                         {"app_version", true},
                                         {"attestation_verified", false}},
                                        "security_posture."))
            return *refusal;
        if (body["platform"] != "linux")
            return Answer::error(400, "This broker enrols Linux devices.");
        const std::string sentId = body["device_id"].get<std::string>();
        // "linux-" has 6 characters and a UUID 36, which makes 42. Only the prefix and the total
        // length are compared.
        if (sentId.size() != 42 || sentId.rfind("linux-", 0) != 0)
            return Answer::error(400, "The device identifier is not linux- and a UUID.");

        const std::string algorithmName = body["key_algorithm"].get<std::string>();
        const auto publicKey = decodeBase64url(body["public_key"].get<std::string>());
        DeviceKeyAlgorithm algorithm{};
        // An uncompressed P-256 point is the byte 0x04 and two coordinates of 32 bytes, 65 in all;
        // a raw Ed25519 key is 32 bytes. verifySignature() later builds its key from these same
        // forms.
        if (algorithmName == "ecdsa_p256_sha256" && publicKey && publicKey->size() == 65 && (*publicKey)[0] == 0x04)
            algorithm = DeviceKeyAlgorithm::ecdsaP256Sha256;
        else if (algorithmName == "ed25519" && publicKey && publicKey->size() == 32)
            algorithm = DeviceKeyAlgorithm::ed25519;
        else
            return Answer::error(400, "The public key does not match its algorithm.");
        // The claim must be true for a P-256 key and false for an Ed25519 key; either mismatch is
        // refused.
        if (body["security_posture"]["self_reported_hardware_backed"] !=
            (algorithm == DeviceKeyAlgorithm::ecdsaP256Sha256))
            return Answer::error(400, "The posture misstates the key.");

        const bool hasKeyId = body.contains("attestation_key_id");
        const bool hasObject = body.contains("attestation_object");
        if (hasKeyId != hasObject)
            return Answer::error(400, "An attestation needs both its key identifier and its object.");
        if (hasKeyId && (!body["attestation_key_id"].is_string() || !body["attestation_object"].is_string() ||
                         !decodeBase64url(body["attestation_key_id"].get<std::string>()) ||
                         !decodeBase64url(body["attestation_object"].get<std::string>())))
            return Answer::error(400, "The attestation members are not base64url.");

        AcceptedEnrolment enrolment{body, {}, {}, algorithm, *publicKey};
        {
            std::lock_guard lock(state->mutex);
            // Looking up and removing the token is one step under the lock, so of two simultaneous
            // requests with the same token one enrols and the other gets 403.
            if (state->tokens.erase(body["enrolment_token"].get<std::string>()) == 0)
                return Answer::error(403, "The enrolment token is not valid.");
            enrolment.tenantId = state->tenantId;
            // The number comes from the list's length, so it must be taken under the same lock as
            // the push_back below, or two devices could share an identifier.
            enrolment.deviceId = "device-" + std::to_string(state->accepted.size() + 1);
            state->accepted.push_back(enrolment);
        }
        // enrolDevice() takes the broker's mutex; it is called after this endpoint's lock is
        // released, so the two are not held together.
        server.enrolDevice(enrolment.tenantId, enrolment.deviceId, algorithm, *publicKey);
        return Answer::json(200, Json{{"tenant_id", enrolment.tenantId},
                                      {"device_id", enrolment.deviceId},
                                      {"status", "enrolled"}});
    });
}

void EnrolmentEndpoint::issueToken(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    state_->tokens.insert(token);
}

std::vector<AcceptedEnrolment> EnrolmentEndpoint::accepted() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

} // namespace kestrivane::testsupport
