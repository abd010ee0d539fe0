/*
 * Plays back queued answers to attestation requests. Each request first records itself, then takes
 * the front of its answer queue or builds a default, and binds that answer to the completion in
 * one callable. deliver() decides when, on which thread and how often the callable runs, so the
 * delivery mode never changes what is answered. The mutex covers the thread list alone; queues,
 * counter and held list rely on requests not overlapping.
 */
#include "platform/attestation/ScriptedAttestationService.h"

#include <utility>

namespace kestrivane::platform {

namespace {

// Takes three bytes at a time to four characters and pads a remainder of one or two bytes. "key-1"
// splits into "key", giving "a2V5", and "-1", giving "LTE=".
std::string base64(const std::string& text) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the bits
    // of their neighbours.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(text[at])); };
    for (; i + 3 <= text.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    }
    if (text.size() - i == 1) {
        const unsigned v = byte(i) << 16;
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
    } else if (text.size() - i == 2) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

} // namespace

ScriptedAttestationService::~ScriptedAttestationService() {
    std::lock_guard lock(threadsMutex_);
    // A std::thread destroyed while still joinable ends the process, so each one is joined first.
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void ScriptedAttestationService::willAnswerGenerateKey(AttestationKeyAnswer answer) {
    keyAnswers_.push_back(std::move(answer));
}

void ScriptedAttestationService::willAnswerAttestKey(AttestationObjectAnswer answer) {
    objectAnswers_.push_back(std::move(answer));
}

void ScriptedAttestationService::deliverHeld() {
    // The list is emptied before the first call: an answer that makes another held request adds to
    // a fresh list, not to the one being walked, and that request waits for the next
    // deliverHeld().
    auto held = std::exchange(held_, {});
    for (auto& answer : held)
        answer();
}

void ScriptedAttestationService::generateKey(std::function<void(AttestationKeyAnswer)> completion) {
    // Scripted answers count too, so the first default after one scripted answer is "key-2".
    ++generateKeyCalls_;
    AttestationKeyAnswer answer;
    if (!keyAnswers_.empty()) {
        answer = std::move(keyAnswers_.front());
        keyAnswers_.pop_front();
    } else {
        answer.value = base64("key-" + std::to_string(generateKeyCalls_));
    }
    deliver([completion = std::move(completion), answer = std::move(answer)] { completion(answer); });
}

void ScriptedAttestationService::attestKey(std::string keyId, ClientDataHash clientDataHash,
                                           std::function<void(AttestationObjectAnswer)> completion) {
    attestCalls_.push_back(AttestCall{keyId, clientDataHash});
    AttestationObjectAnswer answer;
    if (!objectAnswers_.empty()) {
        answer = std::move(objectAnswers_.front());
        objectAnswers_.pop_front();
    } else {
        answer.value = defaultObject(keyId, clientDataHash);
    }
    deliver([completion = std::move(completion), answer = std::move(answer)] { completion(answer); });
}

std::vector<std::uint8_t> ScriptedAttestationService::defaultObject(const std::string& keyId,
                                                                    const ClientDataHash& hash) {
    std::vector<std::uint8_t> object(keyId.begin(), keyId.end());
    object.insert(object.end(), hash.begin(), hash.end());
    return object;
}

void ScriptedAttestationService::deliver(std::function<void()> answer) {
    switch (delivery_) {
    case Delivery::immediately:
        answer();
        break;
    case Delivery::twice:
        answer();
        answer();
        break;
    case Delivery::otherThread: {
        std::lock_guard lock(threadsMutex_);
        threads_.emplace_back(std::move(answer));
        break;
    }
    case Delivery::held:
        held_.push_back(std::move(answer));
        break;
    }
}

} // namespace kestrivane::platform
