/*
 * Publishes the sign-in state that screens bind to and runs the two signed exchanges with the
 * enrolled broker: reviewing a sign-in and deciding on it. inspect checks the link's address
 * against the stored one, fetches the challenge and keeps it together with its opaque reference;
 * decide does nothing until both are there, then queues sendDecision. Both flows go through
 * signedRequest, which reads the identifiers, stamps the time, draws a nonce, signs and posts.
 * Failures caught in a flow become the error text, so a screen learns the outcome from the
 * published state and not from the task.
 */
#include "broker/BrokerAuthenticationStore.h"

#include "platform/crypto/Base64.h"
#include "platform/random/RandomSource.h"
#include "platform/settings/Settings.h"

#include <QMetaObject>
#include <QStringList>
#include <QVariantMap>
#include <exception>
#include <string_view>
#include <utility>

namespace kestrivane::broker {

namespace {

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

// The nested maps let screens read fields by name, such as subject.userId. It is a snapshot:
// changing the map does not change the stored challenge.
QVariantMap toVariant(const BrokerChallenge& challenge) {
    QStringList scopes;
    for (const std::string& scope : challenge.context.requestedScopes)
        scopes.append(toQString(scope));
    const QVariantMap subject{{"tenantId", toQString(challenge.subject.tenantId)},
                              {"companyId", toQString(challenge.subject.companyId)},
                              {"accountId", toQString(challenge.subject.accountId)},
                              {"userId", toQString(challenge.subject.userId)}};
    const QVariantMap context{{"clientDevice", toQString(challenge.context.clientDevice)},
                              {"workspaceId", toQString(challenge.context.workspaceId)},
                              {"workspaceLabel", toQString(challenge.context.workspaceLabel)},
                              {"origin", toQString(challenge.context.origin)},
                              {"ip", toQString(challenge.context.ip)},
                              {"location", toQString(challenge.context.location)},
                              {"requestedScopes", scopes}};
    // The expiry stays an unsigned 64-bit number, unlike the identifiers, which are text.
    return QVariantMap{{"id", toQString(challenge.id)},
                       {"subject", subject},
                       {"context", context},
                       {"expiresUnix", QVariant::fromValue<qulonglong>(challenge.expiresUnix)},
                       {"displayDigest", toQString(challenge.displayDigest)}};
}

} // namespace

// Only narrows a view and copies no text, so the result must not outlive the text it was cut from.
// For example, "//host/a//" becomes "host/a", while a text of slashes alone ends up empty.
std::string_view storedBaseURL(const BrokerURL& address) {
    std::string_view text = address.absoluteString();
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    // The emptiness test comes first because back() on an empty view is undefined, and the loop
    // above may have used up the whole text.
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

QString BrokerAuthenticationStore::describe(const std::exception& failure) {
    // The pointer form of the cast yields null for a foreign exception, where the reference form
    // would throw from inside the error handling.
    if (const auto* error = dynamic_cast<const Error*>(&failure))
        return toQString(error->description());
    return QString::fromUtf8(failure.what());
}

Clock systemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

// The settings and the random source are held by reference, so both must outlive the store.
BrokerAuthenticationStore::BrokerAuthenticationStore(
    platform::Keychain& keychain, platform::Settings& settings, platform::HardwareKeyStore& hardware,
    platform::HttpClient& http, platform::RandomSource& random, Clock clock, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , random_(random)
    , clock_(std::move(clock))
    , keys_(keychain, settings, hardware)
    , client_(http, random) {}

BrokerAuthenticationStore::~BrokerAuthenticationStore() = default;

void BrokerAuthenticationStore::setChallenge(std::optional<BrokerChallenge> challenge) {
    // An equal value returns early, so assigning the same challenge again raises no signal.
    if (challenge_ == challenge)
        return;
    // The value is stored before the signal, so that a directly connected slot reads the new one.
    challenge_ = std::move(challenge);
    emit challengeChanged();
}

void BrokerAuthenticationStore::setStatus(const QString& status) {
    if (status_ == status)
        return;
    status_ = status;
    emit statusChanged();
}

void BrokerAuthenticationStore::setBusy(bool busy) {
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

void BrokerAuthenticationStore::setError(std::optional<QString> error) {
    // No error and an empty error text compare as different, so going from one to the other is
    // signalled.
    if (error_ == error)
        return;
    error_ = std::move(error);
    emit errorChanged();
}

QVariant BrokerAuthenticationStore::challengeValue() const {
    return challenge_ ? QVariant(toVariant(*challenge_)) : QVariant();
}

QVariant BrokerAuthenticationStore::errorValue() const {
    return error_ ? QVariant(*error_) : QVariant();
}

void BrokerAuthenticationStore::setErrorValue(const QVariant& error) {
    // Undefined arrives as an invalid variant and null as a null one; either clears the error.
    setError(error.isValid() && !error.isNull() ? std::optional<QString>(error.toString()) : std::nullopt);
}

bool BrokerAuthenticationStore::checkEnrolled() {
    // All three settings are needed before any key is looked for, so an unenrolled device never
    // reaches the key stores here.
    if (!settings_.string(baseURLSetting) || !settings_.string(tenantIdSetting) ||
        !settings_.string(deviceIdSetting))
        return false;
    const auto algorithm = settings_.string(keyAlgorithmSetting);
    if (algorithm && *algorithm == ecdsaP256Algorithm) {
        const auto tagText = settings_.string(secureEnclaveTagSetting);
        // A tag that decodes settles the answer, with no fallback if its key is missing. A missing
        // or undecodable tag falls through to the legacy key.
        if (const auto tag = tagText ? crypto::base64Decode(*tagText) : std::nullopt)
            return keys_.findSecureEnclaveKey(*tag);
    }
    return keys_.loadPrivateKey().has_value();
}

bool BrokerAuthenticationStore::isEnrolled() {
    try {
        return checkEnrolled();
    } catch (const std::exception&) {
        // Settings or a key store that cannot be read do not show an enrolment.
        return false;
    }
}

QCoro::Task<> BrokerAuthenticationStore::inspect(std::string server, std::string opaque) {
    std::optional<BrokerURL> address;
    try {
        const auto stored = settings_.string(baseURLSetting);
        address = safeBaseURL(server);
        // The link must name the enrolled broker; trailing "/" characters do not count.
        if (!stored || !address || storedBaseURL(*address) != *stored) {
            // One message covers three cases: nothing stored, a link address that safeBaseURL does
            // not accept, and an address that differs. Busy has not been set yet, so returning
            // here leaves it alone.
            setError(QString::fromUtf8(brokerMismatchMessage));
            co_return;
        }
    } catch (const std::exception& failure) {
        setError(describe(failure));
        co_return;
    }

    setBusy(true);
    try {
        // The link's address, as received: the check above made sure it is the enrolled one.
        const ReplyJson reply = co_await signedRequest(*address, opaque, "", "inspect");
        // The reply is parsed before anything is published, so one that fails to parse leaves the
        // previous challenge and its opaque reference in place.
        BrokerChallenge challenge = BrokerChallenge::fromJson(reply);
        setChallenge(std::move(challenge));
        setCurrentOpaque(opaque);
        setStatus(QString::fromUtf8(reviewStatus));
        setError(std::nullopt);
    } catch (const std::exception& failure) {
        setError(describe(failure));
    }
    setBusy(false);
}

void BrokerAuthenticationStore::decide(bool approve) {
    if (!challenge_ || currentOpaque_.empty())
        return;
    // The task runs after this call returns and reads the opaque reference when it starts.
    QMetaObject::invokeMethod(
        this,
        [this, challenge = *challenge_, approve] {
            // The task finishes on its own; nothing waits for it.
            [[maybe_unused]] QCoro::Task<> task = sendDecision(challenge, currentOpaque_, approve);
        },
        Qt::QueuedConnection);
}

QCoro::Task<> BrokerAuthenticationStore::sendDecision(BrokerChallenge challenge, std::string opaque,
                                                      bool approve) {
    std::optional<BrokerURL> address;
    try {
        // The decision goes to the stored address, not to one taken from a link.
        const auto stored = settings_.string(baseURLSetting);
        if (stored)
            address = safeBaseURL(*stored);
    } catch (const std::exception& failure) {
        // Settings that cannot be read are a failure to report, not a missing enrolment.
        setError(describe(failure));
        co_return;
    }
    // Without a usable stored address the flow ends here, leaving challenge, status and error as
    // they were.
    if (!address)
        co_return;

    setBusy(true);
    try {
        co_await signedRequest(*address, opaque, challenge.displayDigest, approve ? "approve" : "deny");
        // Cleared only once the exchange has succeeded. After a failure the challenge and its
        // reference remain, so decide can be called again.
        setChallenge(std::nullopt);
        setCurrentOpaque({});
        setStatus(QString::fromUtf8(approve ? approvedStatus : deniedStatus));
        setError(std::nullopt);
    } catch (const std::exception& failure) {
        setError(describe(failure));
    }
    setBusy(false);
}

// With opaque "q7", digest "d1", time 1700000000 and nonce "N", a denial signs
// "deny|q7|d1|1700000000|N". An inspect has an empty digest, which leaves two bars together:
// "inspect|q7||1700000000|N".
QCoro::Task<ReplyJson> BrokerAuthenticationStore::signedRequest(BrokerURL baseURL, std::string opaque,
                                                                std::string digest, std::string action) {
    const auto tenantId = settings_.string(tenantIdSetting);
    const auto deviceId = settings_.string(deviceIdSetting);
    if (!tenantId || !deviceId)
        throw userAuthenticationRequiredError();

    // Whole seconds since the Unix epoch, with the fraction dropped: 1700000000.9 gives
    // 1700000000.
    const std::int64_t timestamp =
        std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();

    std::string nonce;
    // 24 random bytes encode to 32 characters, and the URL-safe alphabet has no "|" to blur the
    // field borders. On failure the domain and code are kept and only the text is replaced.
    try {
        const SecureBytes nonceBytes = randomData(nonceByteCount);
        nonce = crypto::base64urlEncode(nonceBytes.span());
    } catch (const platform::RandomError& failure) {
        throw platform::RandomError(failure.domain(), failure.code(),
                                    "The secure random source could not provide a nonce, so the request "
                                    "was neither signed nor sent.");
    }

    // No field is escaped: a "|" inside the opaque reference or digest is signed as it is.
    const std::string message =
        action + "|" + opaque + "|" + digest + "|" + std::to_string(timestamp) + "|" + nonce;
    // Signs exactly the message's bytes, without a terminating zero. A signing error leaves the
    // coroutine before a body exists.
    const Bytes signature =
        sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));

    // Nonce, timestamp, opaque reference and digest must be the very values that were signed, or
    // the signature would not match the body.
    Json body = Json::object();
    body["tenant_id"] = *tenantId;
    body["device_id"] = *deviceId;
    body["nonce"] = nonce;
    body["timestamp_unix"] = timestamp;
    body["opaque"] = opaque;
    body["display_digest"] = digest;
    body["signature"] = crypto::base64urlEncode(signature);

    // True for "approve" and "deny", false for "inspect", which only fetches.
    const bool mutation = action != "inspect";
    co_return co_await request(std::move(baseURL), challengesPath + action, std::move(body), mutation);
}

QCoro::Task<ReplyJson> BrokerAuthenticationStore::request(BrokerURL baseURL, std::string path, Json body,
                                                          bool mutation) {
    return client_.request(std::move(baseURL), std::move(path), std::move(body), mutation);
}

SecureBytes BrokerAuthenticationStore::randomData(std::size_t count) {
    return random_.bytes(count);
}

Bytes BrokerAuthenticationStore::sign(std::span<const std::uint8_t> message) {
    return keys_.sign(message);
}

} // namespace kestrivane::broker
