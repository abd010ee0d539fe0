#include "broker/AppAttest.h"

#include "broker/BrokerAuthenticationError.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Hash.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrivane::broker {

namespace {

// Waits for one answer of the service. The completion may run on any thread, before the request
// call has even returned, and more than once if the service misbehaves: only the first answer
// counts, and it always reaches the coroutine through the context's event queue, so the flow
// resumes on the main thread and never inside the service's call.
template <typename Value> class AnswerAwaiter {
public:
    using Answer = platform::AttestationAnswer<Value>;
    using Request = std::function<void(std::function<void(Answer)>)>;

    AnswerAwaiter(QObject& context, Request request) : context_(&context), request_(std::move(request)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiting) {
        state_->waiting = waiting;
        request_([state = state_, context = context_](Answer answer) {
            if (state->answered.exchange(true))
                return;
            QMetaObject::invokeMethod(
                context,
                [state, answer = std::move(answer)]() mutable {
                    state->answer = std::move(answer);
                    state->waiting.resume();
                },
                Qt::QueuedConnection);
        });
    }

    Answer await_resume() { return std::move(*state_->answer); }

private:
    struct State {
        std::atomic<bool> answered{false};
        std::coroutine_handle<> waiting;
        std::optional<Answer> answer;
    };

    QObject* context_;
    Request request_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <typename Value> Value judged(platform::AttestationAnswer<Value> answer) {
    if (answer.error)
        throw *answer.error;
    if (answer.value)
        return std::move(*answer.value);
    throw BrokerAuthenticationError::appAttestUnavailable();
}

} // namespace

platform::ClientDataHash clientDataHash(std::string_view attestationChallenge) {
    const auto challenge = crypto::base64urlDecode(attestationChallenge);
    if (!challenge)
        throw BrokerAuthenticationError::invalidAttestationChallenge();
    const crypto::Bytes digest = crypto::sha256(*challenge);
    platform::ClientDataHash hash{};
    std::copy_n(digest.begin(), hash.size(), hash.begin());
    return hash;
}

QCoro::Task<std::string> AppAttest::generateAppAttestKey() {
    platform::AttestationService* service = service_;
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    AnswerAwaiter<std::string> answered(*context_,
                                        [service](auto completion) { service->generateKey(std::move(completion)); });
    auto answer = co_await answered;
    co_return judged(std::move(answer));
}

QCoro::Task<std::vector<std::uint8_t>> AppAttest::attestAppKey(std::string keyId,
                                                               platform::ClientDataHash clientDataHash) {
    platform::AttestationService* service = service_;
    AnswerAwaiter<std::vector<std::uint8_t>> answered(*context_, [service, keyId, clientDataHash](auto completion) {
        service->attestKey(keyId, clientDataHash, std::move(completion));
    });
    auto answer = co_await answered;
    co_return judged(std::move(answer));
}

} // namespace kestrivane::broker
