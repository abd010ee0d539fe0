#pragma once

#include "platform/attestation/AttestationService.h"

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrivane::platform {

// An attestation service for tests. Each request takes the next scripted answer (a value, an
// error, both or neither); with nothing scripted, generateKey answers with a new key identifier
// ("key-1", "key-2", ... in standard Base64) and attestKey with defaultObject(keyId, hash).
//
// How an answer is delivered is scripted too: inside the request call, from a thread of its own
// (as the platform's service does), twice in a row (a misbehaving service), or held until
// deliverHeld() is called.
class ScriptedAttestationService final : public AttestationService {
public:
    enum class Delivery { immediately, otherThread, twice, held };

    struct AttestCall {
        std::string keyId;
        ClientDataHash clientDataHash;
    };

    explicit ScriptedAttestationService(bool supported = true) : supported_(supported) {}
    ~ScriptedAttestationService() override; // waits for answers still being delivered

    void setSupported(bool supported) { supported_ = supported; }
    void setDelivery(Delivery delivery) { delivery_ = delivery; }
    void willAnswerGenerateKey(AttestationKeyAnswer answer);
    void willAnswerAttestKey(AttestationObjectAnswer answer);

    // Delivers every held answer, in the order the requests came, on the calling thread.
    void deliverHeld();

    bool isSupported() const override { return supported_; }
    void generateKey(std::function<void(AttestationKeyAnswer)> completion) override;
    void attestKey(std::string keyId, ClientDataHash clientDataHash,
                   std::function<void(AttestationObjectAnswer)> completion) override;

    std::size_t generateKeyCalls() const { return generateKeyCalls_; }
    const std::vector<AttestCall>& attestCalls() const { return attestCalls_; }

    // The object attestKey answers with when nothing is scripted: the key identifier's text
    // followed by the 32 hash bytes, so that a test can see what was attested for what.
    static std::vector<std::uint8_t> defaultObject(const std::string& keyId, const ClientDataHash& hash);

private:
    void deliver(std::function<void()> answer);

    bool supported_;
    Delivery delivery_ = Delivery::immediately;
    std::deque<AttestationKeyAnswer> keyAnswers_;
    std::deque<AttestationObjectAnswer> objectAnswers_;
    std::size_t generateKeyCalls_ = 0;
    std::vector<AttestCall> attestCalls_;
    std::vector<std::function<void()>> held_;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
};

} // namespace kestrivane::platform
