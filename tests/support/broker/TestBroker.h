#pragma once

#include "broker/TestCertificates.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace kestrivane::testsupport {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// One request as the broker received it, and how it was answered.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers; // as received, grouped by name
    std::string body;
    int status = 0;        // the status answered; 0 while the request is still held
    std::string rejection; // why the broker refused it, empty when it was accepted

    // The values of a header, compared case-insensitively by name.
    std::vector<std::string> headerValues(const std::string& name) const;
    std::optional<std::string> header(const std::string& name) const; // the first value
    Json json() const;                                                // the body; discarded when not JSON
};

// A decision the broker accepted.
struct RecordedDecision {
    std::string action; // "approve" or "deny"
    std::string opaque;
    std::string idempotencyKey;
};

enum class DeviceKeyAlgorithm { ecdsaP256Sha256, ed25519 };

// A Kestrivane Broker for tests: HTTPS on 127.0.0.1 on an ephemeral port, with a CA and a server
// certificate made when it starts. It keeps the public key of each enrolled device, verifies the
// contract headers, the Idempotency-Key rules and the signature of every signed request, serves
// the challenge of an "inspect" and accepts "approve" and "deny". It can be told to answer the
// next request with a scripted reply or to hold it, and it records every request.
//
// Requests are served on the broker's own threads; every public call is thread-safe.
class TestBroker {
public:
    // A route's answer: a status and a body (sent as JSON unless told otherwise).
    struct Answer {
        // With the charset named, cpp-httplib leaves the body uncompressed: it would otherwise
        // brotli-compress every JSON reply at its slowest setting for any client that offers "br"
        // (Qt does, curl does not), which a broker answering small JSON bodies would not do.
        static constexpr const char* jsonContentType = "application/json; charset=utf-8";

        Answer() = default;
        Answer(int status_, std::string body_, std::string contentType_ = jsonContentType)
            : status(status_)
            , body(std::move(body_))
            , contentType(std::move(contentType_)) {}

        int status = 200;
        std::string body;
        std::string contentType = jsonContentType;
        std::vector<std::pair<std::string, std::string>> headers; // further reply headers

        static Answer json(int status, const Json& body) { return {status, body.dump()}; }
        static Answer error(int status, const std::string& message);
    };

    // A route sees the request and the broker and answers it.
    using Handler = std::function<Answer(const RecordedRequest& request, TestBroker& broker)>;
    // Checks a request before its handler runs, without changing the broker's state (beyond
    // spending nonces); returns the refusal, or none.
    using Verifier = std::function<std::optional<Answer>(const RecordedRequest& request, TestBroker& broker)>;

    TestBroker();
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    int port() const { return port_; }
    std::string baseURL() const; // "https://127.0.0.1:<port>"
    const std::filesystem::path& caFile() const { return certificates_.caCertificateFile; }

    // Adds a POST route. Every route has its contract headers checked first; `mutation` says
    // whether it must carry an Idempotency-Key (and must not otherwise); then the verifier runs,
    // then the handler. The next kind of request, the enrolment, is one more route.
    void route(const std::string& path, bool mutation, Handler handler, Verifier verifier = {});

    // Devices the broker knows, by tenant and device identifier.
    void enrolDevice(const std::string& tenantId, const std::string& deviceId, DeviceKeyAlgorithm algorithm,
                     Bytes publicKey);

    // A pending sign-in, served for "inspect" under its opaque reference. The challenge is sent
    // as given (it need not be a valid record); its "display_digest" is what decisions must echo.
    void addChallenge(const std::string& opaque, Json challenge);
    // Whether the sign-in has been decided.
    std::optional<std::string> decisionFor(const std::string& opaque) const;

    // The next request, whatever its path, is checked and recorded as usual but answered with
    // this reply instead of its handler's: nothing is decided.
    void replyNext(Answer answer);
    void replyNextWithError(int status, const Json& body) { replyNext(Answer::json(status, body)); }
    void replyNextWithText(int status, const std::string& text) { replyNext({status, text, "text/plain"}); }
    void replyNextEmpty204() { replyNext({204, "", ""}); }
    // The next request is held, unanswered, until releaseHeld() or the broker stops.
    void holdNext();
    void releaseHeld();

    // Signed requests are accepted when their timestamp is this close to the broker's clock.
    void setTimestampWindow(std::chrono::seconds window);
    // Whether a nonce seen before is refused (on by default). Off only for the benchmark, whose
    // curl peer posts one recorded body again and again and must get the full answer.
    void setRefuseReplayedNonces(bool refuse);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedDecision> decisions() const;
    void clearRequests();

    // Checks a signed challenge request; returns the refusal (status and message), or none.
    std::optional<Answer> verifySigned(const RecordedRequest& request, const std::string& action);

private:
    struct Device {
        DeviceKeyAlgorithm algorithm;
        Bytes publicKey;
    };
    struct Challenge {
        Json record;
        std::optional<std::string> decision;
    };
    struct Route {
        bool mutation;
        Handler handler;
        Verifier verifier;
    };
    enum class ScriptKind { reply, hold };
    struct Script {
        ScriptKind kind;
        Answer answer;
    };

    // Checks and answers the request; with a scripted answer, the checks run but not the handler.
    Answer dispatch(RecordedRequest& request, const std::optional<Answer>& scripted);
    Answer challengeRoute(const RecordedRequest& request, const std::string& action);

    TemporaryDirectory directory_;
    TestCertificates certificates_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::size_t releases_ = 0;
    std::map<std::string, Route> routes_;
    std::map<std::pair<std::string, std::string>, Device> devices_;
    std::map<std::string, Challenge> challenges_;
    std::deque<Script> script_;
    std::set<std::string> idempotencyKeys_;
    std::set<std::string> nonces_;
    std::chrono::seconds timestampWindow_{300};
    bool refuseReplayedNonces_ = true;
    std::vector<RecordedRequest> requests_;
    std::vector<RecordedDecision> decisions_;
};

// Strict base64url as the broker reads it: only the URL-safe alphabet, no "=", and a length that
// leaves no stray bits. None for anything else.
std::optional<Bytes> decodeBase64url(const std::string& text);

// Whether the signature verifies over the message under the public key (DER ECDSA over the SHA-256
// of the message for P-256; RFC 8032 for Ed25519).
bool verifySignature(DeviceKeyAlgorithm algorithm, const Bytes& publicKey, const std::string& message,
                     const Bytes& signature);

} // namespace kestrivane::testsupport
