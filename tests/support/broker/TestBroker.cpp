/*
 * Serves HTTPS on a free loopback port and takes each request along one path: record it, take the
 * next scripted action, dispatch it, then note its status and rejection. dispatch() checks the
 * method, path, headers and Idempotency-Key, then calls the route's verifier and its handler; a
 * scripted answer replaces the reply, but the checks still run. The challenge routes use
 * verifySigned() and challengeRoute(), which work on the enrolled devices and stored challenges.
 * mutex_ guards this shared state and is not held while a verifier or handler is called, since
 * those lock it themselves.
 */
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include "broker/TestBroker.h"

#include <algorithm>
#include <cctype>
#include <httplib.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <stdexcept>

namespace kestrivane::testsupport {

namespace {

const std::string challengePathPrefix = "/v1/authenticator/challenges/";

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower() is undefined for negative values, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Wants 32 digits and 4 hyphens, the latter at offsets 8, 13, 18 and 23. Lower-case digits are
// refused; the version and variant digits are not examined.
bool isCanonicalUpperCaseUuid(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Writes no padding: 3 bytes become 4 characters, a remaining 2 bytes become 3 and a single byte
// 2. The byte 0xFF alone gives "_w".
std::string encodeBase64url(const Bytes& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text +=
            {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    }
    if (bytes.size() - i == 1) {
        const unsigned v = bytes[i] << 16;
        text += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63]};
    } else if (bytes.size() - i == 2) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        text += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63]};
    }
    return text;
}

// Makes an OpenSSL free function part of a unique_ptr's type, so the pointer stores no deleter and
// early returns release what was made so far.
template <auto Free> struct Deleter {
    template <class T> void operator()(T* p) const { Free(p); }
};

// Builds a public key from an encoded curve point. The caller owns the result, which is null when
// any OpenSSL step fails.
EVP_PKEY* p256PublicKey(const Bytes& point) {
    std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>> builder(OSSL_PARAM_BLD_new());
    // "prime256v1" is OpenSSL's name for P-256; the length 0 lets the builder measure the string
    // itself.
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(builder.get()));
    std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return key;
}

} // namespace

// Accepts only the form encodeBase64url() writes: padding, blanks and characters outside the
// alphabet give nothing.
std::optional<Bytes> decodeBase64url(const std::string& text) {
    // One character beyond a multiple of four carries 6 bits, too few for a byte, so no encoding
    // has such a length.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string standard;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            standard.push_back(c);
        else if (c == '-')
            standard.push_back('+');
        else if (c == '_')
            standard.push_back('/');
        else
            return std::nullopt;
    }
    // The outer remainder turns 4 into 0 when nothing is missing. A key of 32 bytes has 43
    // characters, so it gets one "=".
    const std::size_t padding = (4 - standard.size() % 4) % 4;
    standard.append(padding, '=');
    Bytes bytes(standard.size() / 4 * 3);
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                                       static_cast<int>(standard.size()));
    if (length < 0)
        return std::nullopt;
    // EVP_DecodeBlock() counts padding as zero bytes: those 44 characters give 33, and taking off
    // the one padding character leaves 32.
    bytes.resize(static_cast<std::size_t>(length) - padding);
    // Stray bits in the last character would let two texts stand for the same bytes.
    if (encodeBase64url(bytes) != text)
        return std::nullopt;
    return bytes;
}

// False stands for a key that could not be built as well as for a signature that does not match. A
// P-256 signature has to be in DER form, as OpenSSL expects for ECDSA.
bool verifySignature(DeviceKeyAlgorithm algorithm, const Bytes& publicKey, const std::string& message,
                     const Bytes& signature) {
    std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>> key(
        algorithm == DeviceKeyAlgorithm::ed25519
            ? EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size())
            : p256PublicKey(publicKey));
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so OpenSSL wants no digest for it and takes the message in the
    // single call below.
    const EVP_MD* digest = algorithm == DeviceKeyAlgorithm::ed25519 ? nullptr : EVP_sha256();
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Keeps repeated headers apart, so that dispatch() can insist on exactly one.
std::vector<std::string> RecordedRequest::headerValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            values.push_back(value);
    return values;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    auto values = headerValues(name);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

// Parses without exceptions: malformed text gives a discarded value, for which is_object() is
// false.
Json RecordedRequest::json() const {
    return Json::parse(body, nullptr, false);
}

TestBroker::Answer TestBroker::Answer::error(int status, const std::string& message) {
    return json(status, Json{{"error", message}});
}

TestBroker::TestBroker()
    : certificates_(TestCertificates::create(directory_.path(), "broker")) {
    server_ = std::make_unique<httplib::SSLServer>(certificates_.serverCertificateFile.c_str(),
                                                   certificates_.serverKeyFile.c_str());
    if (!server_->is_valid())
        throw std::runtime_error("The test broker could not load its certificate.");
    // One connection serves a whole test or benchmark run, as a client's pool expects.
    server_->set_keep_alive_max_count(100000);
    server_->set_keep_alive_timeout(120);
    // The reply goes out in more than one write: without this, Nagle's algorithm and the
    // client's delayed acknowledgement add some 40 ms to every exchange.
    server_->set_tcp_nodelay(true);

    const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
        // dispatch() works on this local copy and leaves its reason for a refusal there; the
        // stored entry receives it afterwards.
        RecordedRequest record{request.method, request.path, {}, request.body, 0, {}};
        for (const auto& [name, value] : request.headers)
            record.headers.emplace_back(name, value);

        std::optional<Script> script;
        std::size_t index = 0;
        std::size_t releases = 0;
        {
            std::lock_guard lock(mutex_);
            // Other connections may add requests while this one is served, so its place is
            // remembered for writing the result back.
            index = requests_.size();
            requests_.push_back(record);
            // One entry is used up per request in order of arrival, whatever its path or method.
            if (!script_.empty()) {
                script = script_.front();
                script_.pop_front();
            }
            // Read in the same locked step that records the request. A test that sees the request
            // in requests() and then calls releaseHeld() is therefore sure to change the number
            // this request waits on.
            releases = releases_;
        }
        if (script && script->kind == ScriptKind::hold) {
            std::unique_lock lock(mutex_);
            // Waiting for a changed count lets one release free all requests held at that moment,
            // while later ones wait for the next release.
            released_.wait(lock, [&] { return stopping_ || releases_ != releases; });
        }

        // A request that was held has no scripted answer and is now handled in the ordinary way.
        const Answer answer = dispatch(record, script && script->kind == ScriptKind::reply
                                                   ? std::optional<Answer>(script->answer)
                                                   : std::nullopt);
        {
            std::lock_guard lock(mutex_);
            requests_[index].status = answer.status;
            requests_[index].rejection = record.rejection;
        }
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers)
            response.set_header(name, value);
        if (!answer.body.empty() || !answer.contentType.empty())
            response.set_content(answer.body, answer.contentType.c_str());
    };
    // Other methods are registered too, so that they are recorded and get the 405 of dispatch()
    // instead of the library's own answer.
    server_->Post(".*", serve);
    server_->Get(".*", serve);
    server_->Put(".*", serve);
    server_->Delete(".*", serve);
    server_->Patch(".*", serve);

    // "inspect" is a read and must carry no Idempotency-Key; "approve" and "deny" are mutations
    // and need one. The lambdas copy the action, as the loop variable is gone by the time they
    // run.
    for (const std::string action : {"inspect", "approve", "deny"}) {
        route(
            challengePathPrefix + action, action != "inspect",
            [action](const RecordedRequest& request, TestBroker& broker) {
                return broker.challengeRoute(request, action);
            },
            [action](const RecordedRequest& request, TestBroker& broker) {
                return broker.verifySigned(request, action);
            });
    }

    // Bound here and not on the thread, so the port is known when the constructor returns and a
    // failure can still be thrown.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("The test broker could not listen on 127.0.0.1.");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

TestBroker::~TestBroker() {
    {
        // Held requests must be let go before the server stops: each keeps a server thread
        // waiting, and the join below would not return.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string TestBroker::baseURL() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

// A second call for the same path replaces the first. With an empty verifier the handler runs
// right after the header checks.
void TestBroker::route(const std::string& path, bool mutation, Handler handler, Verifier verifier) {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{mutation, std::move(handler), std::move(verifier)};
}

// Enrolling the same tenant and device again replaces the key; requests signed with the old one
// then fail.
void TestBroker::enrolDevice(const std::string& tenantId, const std::string& deviceId,
                             DeviceKeyAlgorithm algorithm, Bytes publicKey) {
    std::lock_guard lock(mutex_);
    devices_[{tenantId, deviceId}] = Device{algorithm, std::move(publicKey)};
}

// Adding a challenge under an `opaque` already in use replaces its record and forgets its
// decision.
void TestBroker::addChallenge(const std::string& opaque, Json challenge) {
    std::lock_guard lock(mutex_);
    challenges_[opaque] = Challenge{std::move(challenge), std::nullopt};
}

// Nothing is returned both for an unknown challenge and for one that is still undecided.
std::optional<std::string> TestBroker::decisionFor(const std::string& opaque) const {
    std::lock_guard lock(mutex_);
    const auto found = challenges_.find(opaque);
    return found == challenges_.end() ? std::nullopt : found->second.decision;
}

// Entries from here and from holdNext() share one queue, so the order of the calls is the order in
// which requests meet them.
void TestBroker::replyNext(Answer answer) {
    std::lock_guard lock(mutex_);
    script_.push_back(Script{ScriptKind::reply, std::move(answer)});
}

void TestBroker::holdNext() {
    std::lock_guard lock(mutex_);
    script_.push_back(Script{ScriptKind::hold, {}});
}

void TestBroker::releaseHeld() {
    {
        std::lock_guard lock(mutex_);
        // Changed under the lock, so a waiting request cannot miss it between testing the count
        // and going to sleep. With nothing held it has no later effect, since new holds start from
        // the new count.
        ++releases_;
    }
    released_.notify_all();
}

void TestBroker::setTimestampWindow(std::chrono::seconds window) {
    std::lock_guard lock(mutex_);
    timestampWindow_ = window;
}

// Nonces are remembered while this is off as well, so switching it on also refuses those seen
// before.
void TestBroker::setRefuseReplayedNonces(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseReplayedNonces_ = refuse;
}

// Returns a copy. A request that is still being served is already in it, but without its final
// status and rejection.
std::vector<RecordedRequest> TestBroker::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedDecision> TestBroker::decisions() const {
    std::lock_guard lock(mutex_);
    return decisions_;
}

// To be called while no request is being served, since each writes its result back by its place in
// this list. Used nonces and Idempotency-Keys stay remembered.
void TestBroker::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Gives the answer to send and leaves the reason for a refusal in the request. With a scripted
// answer the checks run but the handler does not, so no decision or enrolment takes place, though
// the Idempotency-Key and a verified nonce are used up.
TestBroker::Answer TestBroker::dispatch(RecordedRequest& request, const std::optional<Answer>& scripted) {
    // Notes the real reason even when a scripted answer goes out in place of the refusal.
    const auto refuse = [&](int status, const std::string& message) {
        request.rejection = message;
        return scripted ? *scripted : Answer::error(status, message);
    };
    if (request.method != "POST")
        return refuse(405, "Only POST is served.");

    // The route is copied, so its functions run without the lock and may call back into the
    // broker.
    std::optional<Route> found;
    {
        std::lock_guard lock(mutex_);
        const auto it = routes_.find(request.path);
        if (it != routes_.end())
            found = it->second;
    }
    if (!found)
        return refuse(404, "No such endpoint.");

    const auto contentType = request.headerValues("Content-Type");
    // The value must match exactly: "application/json; charset=utf-8" is refused, and so is a
    // header given twice.
    if (contentType.size() != 1 || contentType.front() != "application/json")
        return refuse(415, "Content-Type must be application/json.");
    const auto contract = request.headerValues("Kestrivane-Auth-Contract");
    if (contract.size() != 1 || contract.front() != "auth.one-click.v1")
        return refuse(400, "Kestrivane-Auth-Contract must be auth.one-click.v1.");

    const auto keys = request.headerValues("Idempotency-Key");
    if (found->mutation) {
        if (keys.size() != 1 || !isCanonicalUpperCaseUuid(keys.front()))
            return refuse(400, "A mutating request needs one upper-case UUID Idempotency-Key.");
        std::lock_guard lock(mutex_);
        // insert() reports false for a key already in the set. The key is spent here even if a
        // later check refuses the request, so another attempt needs a new one.
        if (!idempotencyKeys_.insert(keys.front()).second) {
            request.rejection = "Idempotency-Key was used before.";
            return scripted ? *scripted : Answer::error(409, request.rejection);
        }
    } else if (!keys.empty()) {
        return refuse(400, "A read carries no Idempotency-Key.");
    }

    // Takes the "error" text out of an answer's JSON, or "refused" when the body has none.
    const auto rejectionOf = [](const Answer& answer) {
        const Json body = Json::parse(answer.body, nullptr, false);
        return body.is_object() && body.contains("error") && body["error"].is_string()
                   ? body["error"].get<std::string>()
                   : std::string("refused");
    };
    // Runs before the scripted answer is returned, so a bad signature is still recorded under a
    // scripted reply.
    if (found->verifier) {
        if (auto refusal = found->verifier(request, *this)) {
            request.rejection = rejectionOf(*refusal);
            return scripted ? *scripted : *refusal;
        }
    }
    if (scripted)
        return *scripted;
    Answer answer = found->handler(request, *this);
    // A handler's own refusals, such as an unknown challenge, are recorded in the same way as
    // those above.
    if (answer.status >= 400 && request.rejection.empty())
        request.rejection = rejectionOf(answer);
    return answer;
}

// Checks the members, the device, the time, the nonce's form, the signature and last the nonce's
// reuse. It returns the first refusal, or nothing when the request is accepted.
std::optional<TestBroker::Answer> TestBroker::verifySigned(const RecordedRequest& request,
                                                           const std::string& action) {
    const Json body = request.json();
    if (!body.is_object())
        return Answer::error(400, "The body is not a JSON object.");
    static const std::vector<std::string> members = {
        "tenant_id", "device_id", "nonce", "timestamp_unix", "opaque", "display_digest", "signature"};
    // This loop refuses names outside the list and the next one refuses gaps, so a body that
    // passes has exactly these members and the typed reads below cannot throw.
    for (const auto& [name, value] : body.items()) {
        if (std::find(members.begin(), members.end(), name) == members.end())
            return Answer::error(400, "Unexpected member " + name + ".");
    }
    for (const std::string& name : members) {
        if (!body.contains(name))
            return Answer::error(400, "Missing member " + name + ".");
        const bool typed = name == "timestamp_unix" ? body[name].is_number_integer() : body[name].is_string();
        if (!typed)
            return Answer::error(400, "Member " + name + " has the wrong type.");
    }

    // The device and the window are copied out, so the signature is verified without the lock.
    std::optional<Device> device;
    std::chrono::seconds window{};
    {
        std::lock_guard lock(mutex_);
        const auto found =
            devices_.find({body["tenant_id"].get<std::string>(), body["device_id"].get<std::string>()});
        if (found != devices_.end())
            device = found->second;
        window = timestampWindow_;
    }
    if (!device)
        return Answer::error(403, "Unknown device.");

    const std::int64_t timestamp = body["timestamp_unix"].get<std::int64_t>();
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The window reaches both ways: with 60 seconds and a clock at 1000, 940 to 1060 pass while
    // 939 and 1061 do not. Testing for a negative value first also keeps the subtraction in range.
    if (timestamp < 0 || std::abs(now - timestamp) > window.count())
        return Answer::error(400, "The timestamp is outside the accepted window.");

    const std::string nonce = body["nonce"].get<std::string>();
    const auto nonceBytes = decodeBase64url(nonce);
    // 24 bytes are eight groups of three, hence 32 characters without padding.
    if (nonce.size() != 32 || !nonceBytes || nonceBytes->size() != 24)
        return Answer::error(400, "The nonce is not 24 bytes in base64url.");

    const auto signature = decodeBase64url(body["signature"].get<std::string>());
    if (!signature)
        return Answer::error(400, "The signature is not base64url.");
    // The signed text has the form "approve|opaque|digest|1000|nonce". It begins with the route's
    // action, so a signature made for an inspection does not verify for an approval.
    const std::string message = action + "|" + body["opaque"].get<std::string>() + "|" +
                                body["display_digest"].get<std::string>() + "|" + std::to_string(timestamp) +
                                "|" + nonce;
    if (!verifySignature(device->algorithm, device->publicKey, message, *signature))
        return Answer::error(401, "The signature does not verify.");

    std::lock_guard lock(mutex_);
    // The nonce is stored only after the signature has verified, so a request refused earlier does
    // not use it up. The insertion stands first in the condition so that it happens with either
    // setting. One set serves all devices.
    if (!nonces_.insert(nonce).second && refuseReplayedNonces_)
        return Answer::error(409, "The nonce was used before.");
    return std::nullopt;
}

// Returns the stored record for "inspect" and settles the challenge for "approve" and "deny".
TestBroker::Answer TestBroker::challengeRoute(const RecordedRequest& request, const std::string& action) {
    // The route's verifier has checked the signature and the members' types.
    const Json body = request.json();
    const std::string opaque = body["opaque"].get<std::string>();
    const std::string digest = body["display_digest"].get<std::string>();

    // Held to the end, so that of two decisions arriving together the second finds the first and
    // gets 409.
    std::lock_guard lock(mutex_);
    const auto found = challenges_.find(opaque);
    if (found == challenges_.end())
        return Answer::error(404, "Unknown sign-in challenge.");
    Challenge& challenge = found->second;
    // Tested ahead of the action, so a decided challenge can no longer be inspected either.
    if (challenge.decision)
        return Answer::error(409, "This sign-in has already been decided.");
    if (action == "inspect") {
        if (!digest.empty())
            return Answer::error(400, "An inspection carries an empty display digest.");
        return Answer{200, challenge.record.dump()};
    }
    // A record that is no object or has no digest gives null here; a decision on it is then
    // refused with 409 and nothing is thrown.
    const Json expected =
        challenge.record.is_object() ? challenge.record.value("display_digest", Json()) : Json();
    if (!expected.is_string() || expected.get<std::string>() != digest)
        return Answer::error(409, "The display digest does not match the sign-in.");
    challenge.decision = action;
    // dispatch() has already required exactly one such header for "approve" and "deny", so it is
    // recorded with the decision it belongs to.
    decisions_.push_back(RecordedDecision{action, opaque, request.header("Idempotency-Key").value_or("")});
    return Answer::json(200, Json{{"status", action == "approve" ? "approved" : "denied"}});
}

} // namespace kestrivane::testsupport
