/*
 * Gives QML tests stores to work on and ways to act from outside them. Token stores sit over an
 * in-memory keychain or the test keyring, and broker stores over a scripted HTTP client. Each
 * store is kept in a list together with the parts beneath it, and QML holds only the bare pointer;
 * most helpers take that pointer back and search the lists for it, so a store not made here is
 * mostly answered with an empty result or ignored. Other helpers change the font, palette,
 * clipboard, environment and key events of the whole process.
 */
#include "TestSupport.h"

#include "broker/BrokerJson.h"
#include "otp/AuthToken.h"
#include "platform/crypto/Ed25519.h"
#include "platform/keychain/secretservice/SecretServiceKeychain.h"
#include "support/keyring/TestKeyring.h"
#include "ui/TokenListModel.h"
#include "vault/KeychainTokenStore.h"

#include <random>

#include <QClipboard>
#include <QMimeData>
#include <QGuiApplication>
#include <QJSValue>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QWindow>
#include <QQmlEngine>
#include <QTimeZone>
#include <QUrl>

#include <cstdlib>
#include <ctime>

namespace kestrivane::ui::test {

namespace {

// The item that a KeychainTokenStore uses when given only a keychain, as in adopt(). makeStore()
// writes this item and storedTokens() reads it, so all three have to agree.
platform::KeychainQuery vaultQuery() {
    return {platform::KeychainItemClass::genericPassword, vault::KeychainTokenStore::defaultService(),
            vault::KeychainTokenStore::defaultAccount()};
}

// Each call draws a new id, so the same fields given twice make two different tokens. Any kind
// other than "hotp" becomes totp, and an algorithm name that is not recognised leaves the token's
// initial algorithm in place.
otp::AuthToken tokenFrom(const QVariantMap& fields) {
    otp::AuthToken token;
    token.id = otp::Uuid::random();
    token.issuer = fields.value(QStringLiteral("issuer")).toString().toStdString();
    token.account = fields.value(QStringLiteral("account")).toString().toStdString();
    // The RFC 4226 and RFC 6238 SHA-1 seed, "12345678901234567890", unless told otherwise.
    token.secretBase32 =
        fields.value(QStringLiteral("secret"), QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ")).toString().toStdString();
    token.kind = fields.value(QStringLiteral("kind")).toString() == QLatin1String("hotp") ? otp::AuthToken::Kind::hotp
                                                                                        : otp::AuthToken::Kind::totp;
    if (auto algorithm = otp::algorithmFromRawValue(fields.value(QStringLiteral("algorithm"), QStringLiteral("SHA1")).toString().toStdString()))
        token.algorithm = *algorithm;
    // The defaults apply to missing fields only. A field that is present but cannot be read as a
    // number becomes 0.
    token.digits = fields.value(QStringLiteral("digits"), 6).toLongLong();
    token.period = fields.value(QStringLiteral("period"), 30).toLongLong();
    token.counter = fields.value(QStringLiteral("counter"), 0).toULongLong();
    // Counted in seconds from 2001-01-01: 1767225600 in Unix time less 978307200 is 788918400.
    // Being fixed, it does not vary between runs.
    token.createdAt = 788918400.0; // 2026-01-01
    return token;
}

// Uses the keys that tokenFrom() reads, plus the id, so a described list can be passed to
// makeStore() again; the tokens then get new ids. The casts pick integer types that QVariant has
// constructors for.
QVariantList describe(const std::vector<otp::AuthToken>& tokens) {
    QVariantList list;
    for (const auto& token : tokens) {
        list << QVariantMap{
            {QStringLiteral("id"), QString::fromStdString(token.id.toString())},
            {QStringLiteral("issuer"), QString::fromStdString(token.issuer)},
            {QStringLiteral("account"), QString::fromStdString(token.account)},
            {QStringLiteral("secret"), QString::fromStdString(token.secretBase32)},
            {QStringLiteral("kind"), QString::fromUtf8(otp::rawValue(token.kind).data())},
            {QStringLiteral("algorithm"), QString::fromUtf8(otp::rawValue(token.algorithm).data())},
            {QStringLiteral("digits"), static_cast<qlonglong>(token.digits)},
            {QStringLiteral("period"), static_cast<qlonglong>(token.period)},
            {QStringLiteral("counter"), static_cast<qulonglong>(token.counter)},
        };
    }
    return list;
}

} // namespace

// The font and palette are captured here, before a test can change them, for resetDesktop() to
// restore. The QGuiApplication must already exist.
TestSupport::TestSupport(QObject* parent)
    : QObject(parent), startFont_(QGuiApplication::font()), startPalette_(QGuiApplication::palette()) {
    clock_.start();
}

// Counted from the construction of this object, so only differences mean anything. 1500000 ns give
// 1.5.
double TestSupport::monotonicMs() const {
    return static_cast<double>(clock_.nsecsElapsed()) / 1e6;
}

// Starts from the current font, so a family set by an earlier call stays until another is given or
// resetDesktop() is called.
void TestSupport::setApplicationFont(int pixelSize, const QString& family) {
    QFont font = QGuiApplication::font();
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPixelSize(pixelSize);
    QGuiApplication::setFont(font);
}

void TestSupport::setHighlight(const QColor& color) {
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Highlight, color);
    QGuiApplication::setPalette(palette);
}

// keyTime_ carries on between calls, so time never runs backwards for the window. From 1000, a
// stroke with two repeats is pressed at 1500, repeats at 1533 and 1566 and is released at 1606;
// the next stroke begins at 2106. An object that is not a QWindow gets nothing.
void TestSupport::holdKey(QObject* window, int key, int repeats, bool marked, int strokes) {
    auto* target = qobject_cast<QWindow*>(window);
    if (!target)
        return;
    // Space and the two Enter keys carry the text a real key press has, since text input works
    // from the text and not the key code. Other keys are sent with none.
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ")
                         : (key == Qt::Key_Return || key == Qt::Key_Enter) ? QStringLiteral("\r")
                                                                            : QString();
    // sendEvent delivers before it returns, so the event can live on the stack and the window has
    // handled everything when holdKey() ends. The timestamp is set by hand because a constructed
    // event has none of its own.
    const auto send = [&](QEvent::Type type, bool repeat, quint64 time) {
        QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
        event.setTimestamp(time);
        QGuiApplication::sendEvent(target, &event);
    };
    for (int stroke = 0; stroke < strokes; ++stroke) {
        keyTime_ += 500;
        send(QEvent::KeyPress, false, keyTime_);
        for (int i = 0; i < repeats; ++i) {
            keyTime_ += 33;
            // Release and press share one timestamp. When marked is false, that equality is all
            // that tells a repeat from a new stroke, so the time must not advance between these
            // two lines.
            send(QEvent::KeyRelease, marked, keyTime_);
            send(QEvent::KeyPress, marked, keyTime_);
        }
        keyTime_ += 40;
        send(QEvent::KeyRelease, false, keyTime_);
    }
}

void TestSupport::resetDesktop() {
    QGuiApplication::setFont(startFont_);
    QGuiApplication::setPalette(startPalette_);
}

// The keyring outlives the process, so the vaults written to it are removed one by one, under the
// class, service and account that makeKeyringStore() used. In-memory keychains vanish with their
// entries.
TestSupport::~TestSupport() {
    for (const KeyringEntry& entry : keyringEntries_)
        entry.keychain->remove({platform::KeychainItemClass::genericPassword, entry.service, "vault"});
}

QObject* TestSupport::makeKeyringStore(const QVariantList& tokens, bool lockBeforeLoad) {
    std::random_device device;
    KeyringEntry entry;
    // A random service name keeps this vault apart from those of other stores and of other test
    // runs in the same keyring.
    entry.service = "com.kestrivane.test.ui." + std::to_string(device()) + std::to_string(device());
    entry.keychain = std::make_shared<platform::SecretServiceKeychain>();
    std::vector<otp::AuthToken> list;
    for (const QVariant& fields : tokens)
        list.push_back(tokenFrom(fields.toMap()));
    // Written through a temporary KeychainTokenStore, so the tokens are in the keyring before the
    // TokenStore below is built and reads them.
    vault::KeychainTokenStore(entry.keychain, entry.service, "vault").save(list);
    if (lockBeforeLoad && !kestrivane::testing::lockDefaultCollection())
        return nullptr;
    // The entry shares the keychain with the store, because the destructor and elsewhere() need it
    // as well.
    entry.store = std::make_unique<vault::TokenStore>(
        std::make_unique<vault::KeychainTokenStore>(entry.keychain, entry.service, "vault"));
    QObject* store = entry.store.get();
    // A parentless QObject returned to QML would otherwise belong to the JavaScript engine, whose
    // garbage collector could delete what the unique_ptr owns.
    QQmlEngine::setObjectOwnership(store, QQmlEngine::CppOwnership);
    // Moving the entry moves the unique_ptr but not the object it points to, so the pointer taken
    // above stays valid, even when the vector grows later.
    keyringEntries_.push_back(std::move(entry));
    return store;
}

void TestSupport::follow(QObject* store, int intervalMs) const {
    if (auto* tokenStore = qobject_cast<vault::TokenStore*>(store))
        tokenStore->followChanges(std::chrono::milliseconds(intervalMs));
}

// Same service as the vault but another account, so the vault itself is untouched. The blob is
// stored as given, without a check that it decodes. Stores on the test keyring are not found by
// keychainOf() and are left alone.
void TestSupport::putRecoveryItem(QObject* store, const QString& blob) const {
    if (auto keychain = keychainOf(store))
        keychain->put({platform::KeychainItemClass::genericPassword, vault::KeychainTokenStore::defaultService(),
                       "vault.recovered.1"},
                      blob.toStdString());
}

bool TestSupport::lockKeyring() const {
    return static_cast<bool>(kestrivane::testing::lockDefaultCollection());
}

bool TestSupport::unlockKeyring() const {
    return static_cast<bool>(kestrivane::testing::unlockDefaultCollection());
}

// Builds a second TokenStore on the same keychain and vault, so it starts from what is persisted,
// not from what the first store holds in memory. Keyring stores are searched first because they
// need their own service name; in-memory ones use the default. The caller owns the result, which
// is null for an unknown store.
std::unique_ptr<vault::TokenStore> TestSupport::elsewhere(QObject* store) const {
    for (const KeyringEntry& entry : keyringEntries_)
        if (entry.store.get() == store)
            return std::make_unique<vault::TokenStore>(
                std::make_unique<vault::KeychainTokenStore>(entry.keychain, entry.service, "vault"));
    if (auto keychain = keychainOf(store))
        return std::make_unique<vault::TokenStore>(std::make_unique<vault::KeychainTokenStore>(keychain));
    return nullptr;
}

// Returns the new token's id, or an empty string when the store is unknown or the change could not
// be saved, so a test can tell the two outcomes apart without reading the vault.
QString TestSupport::addElsewhere(QObject* store, const QVariantMap& fields) {
    auto other = elsewhere(store);
    if (!other)
        return {};
    const otp::AuthToken token = tokenFrom(fields);
    other->add(token);
    return other->lastChangeFailed() ? QString() : QString::fromStdString(token.id.toString());
}

// Ids are compared as text, the form in which QML gets them from tokens() and storedTokens().
void TestSupport::removeElsewhere(QObject* store, const QString& tokenId) {
    auto other = elsewhere(store);
    if (!other)
        return;
    for (const auto& token : other->tokens())
        if (QString::fromStdString(token.id.toString()) == tokenId)
            other->remove(token);
}

// The tokens are encoded and put straight into the keychain, so the store under test meets them as
// data saved earlier.
QObject* TestSupport::makeStore(const QVariantList& tokens, bool failLoad) {
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    std::vector<otp::AuthToken> list;
    for (const QVariant& fields : tokens)
        list.push_back(tokenFrom(fields.toMap()));
    keychain->put(vaultQuery(), otp::encodeTokenList(list));
    // The order matters: the failure is set after the put, so the tokens are there, and before
    // adopt(), whose store reads the keychain while it is being built. It is cleared afterwards,
    // so that later reads and saves work.
    if (failLoad)
        keychain->failCalls(platform::MemoryKeychain::Call::copy, platform::keychainInteractionNotAllowed);
    QObject* store = adopt(keychain);
    keychain->clearFailures();
    return store;
}

// The store must come from makeStore() or reopen(). The old store stays alive beside the new one
// and both share a keychain, so failSaves() on either affects both.
QObject* TestSupport::reopen(QObject* store) {
    return adopt(keychainOf(store));
}

// The common end of makeStore() and reopen(): builds the store over the keychain and records both,
// which is what lets keychainOf() find the keychain from the pointer later.
QObject* TestSupport::adopt(std::shared_ptr<platform::MemoryKeychain> keychain) {
    Entry entry{keychain, std::make_unique<vault::TokenStore>(std::make_unique<vault::KeychainTokenStore>(keychain))};
    QObject* store = entry.store.get();
    // Owned here, not by the JavaScript that receives it.
    QQmlEngine::setObjectOwnership(store, QQmlEngine::CppOwnership);
    entries_.push_back(std::move(entry));
    return store;
}

// Finds an entry by comparing addresses. Null means the store is on the test keyring or was not
// made here, and callers use that to skip it.
std::shared_ptr<platform::MemoryKeychain> TestSupport::keychainOf(QObject* store) const {
    for (const Entry& entry : entries_)
        if (entry.store.get() == store)
            return entry.keychain;
    return nullptr;
}

// Reads the persisted vault without going through the store, so it shows whether a change was
// really saved. A vault item that is missing and one holding no tokens both give an empty list.
QVariantList TestSupport::storedTokens(QObject* store) const {
    for (const KeyringEntry& entry : keyringEntries_)
        if (entry.store.get() == store)
            return describe(vault::KeychainTokenStore(entry.keychain, entry.service, "vault").load());
    const auto keychain = keychainOf(store);
    if (!keychain)
        return {};
    const auto blob = keychain->peek(vaultQuery());
    if (!blob)
        return {};
    return describe(otp::decodeTokenList(*blob));
}

// The store's own view, which can be set against storedTokens() to see what a failed save left
// behind.
QVariantList TestSupport::tokens(QObject* store) const {
    auto* tokenStore = qobject_cast<vault::TokenStore*>(store);
    return tokenStore ? describe(tokenStore->tokens()) : QVariantList{};
}

// A save can reach the keychain as an update of an existing item or as the adding of a new one, so
// both calls are made to fail.
void TestSupport::failSaves(QObject* store, int status) const {
    if (auto keychain = keychainOf(store)) {
        keychain->failCalls(platform::MemoryKeychain::Call::update, status);
        keychain->failCalls(platform::MemoryKeychain::Call::add, status);
    }
}

void TestSupport::clearFailures(QObject* store) const {
    if (auto keychain = keychainOf(store))
        keychain->clearFailures();
}

// A format the clipboard does not carry yields empty data, hence an empty string.
QString TestSupport::clipboardSecretHint() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? QString::fromUtf8(data->data(QStringLiteral("x-kde-passwordManagerHint"))) : QString();
}

// Sets the variable, lets a temporary model read it and then puts the environment back, so the
// test process is left as it was found.
int TestSupport::clipboardClearSecondsFor(const QVariant& value) const {
    const QByteArray name("KESTRIVANE_CLIPBOARD_CLEAR_SECONDS");
    const QByteArray before = qgetenv(name.constData());
    // Asked separately because qgetenv gives an empty array both for an unset variable and for one
    // set to nothing, and the two have to be restored differently.
    const bool wasSet = qEnvironmentVariableIsSet(name.constData());
    // Both undefined and null from JavaScript count as unset; an empty string is set as such.
    if (value.isValid() && !value.isNull())
        qputenv(name.constData(), value.toString().toUtf8());
    else
        qunsetenv(name.constData());
    // A new model is needed for each call, as the variable is taken up when a model starts. The
    // interval is in milliseconds and the division drops the rest: 1500 would give 1.
    const int seconds = TokenListModel().clipboardClearInterval() / 1000;
    if (wasSet)
        qputenv(name.constData(), before);
    else
        qunsetenv(name.constData());
    return seconds;
}

QString TestSupport::clipboardText() const {
    return QGuiApplication::clipboard()->text();
}

void TestSupport::setClipboardText(const QString& text) const {
    QGuiApplication::clipboard()->setText(text);
}

QString TestSupport::brokerURL() const {
    return QStringLiteral("https://broker.test");
}

// Both values are percent-encoded, so "://" in the address becomes "%3A%2F%2F" and an "&" or "="
// in the challenge cannot be taken for the start of another parameter.
QString TestSupport::signInLink(const QString& opaque) const {
    return QStringLiteral("kestrivaneauth://workspace-login?server_url=") +
           QString::fromLatin1(QUrl::toPercentEncoding(brokerURL())) + QStringLiteral("&challenge=") +
           QString::fromLatin1(QUrl::toPercentEncoding(opaque));
}

// The entry is allocated on its own because the store is built on the entry's other members: their
// addresses must not change when brokers_ grows. The store is declared last in the entry and is
// therefore destroyed first.
QObject* TestSupport::makeBrokerStore(bool enrolled) {
    auto entry = std::make_unique<BrokerEntry>();
    entry->store = std::make_unique<broker::BrokerAuthenticationStore>(entry->keychain, entry->settings, entry->hardware,
                                                                       entry->http, entry->random);
    if (enrolled) {
        entry->settings.setString(broker::baseURLSetting, brokerURL().toStdString());
        entry->settings.setString(broker::tenantIdSetting, "tenant-1");
        entry->settings.setString(broker::deviceIdSetting, "device-1");
        // Has to name the kind of key saved on the next line. The key goes in through the store's
        // own keys(), so it lands where the store will look for it.
        entry->settings.setString(broker::keyAlgorithmSetting, broker::ed25519Algorithm);
        entry->store->keys().savePrivateKey(crypto::generateEd25519PrivateKey());
    }
    QObject* store = entry->store.get();
    QQmlEngine::setObjectOwnership(store, QQmlEngine::CppOwnership);
    brokers_.push_back(std::move(entry));
    return store;
}

// The pointer belongs to brokers_ and is null for an object that makeBrokerStore() did not return.
TestSupport::BrokerEntry* TestSupport::brokerEntry(QObject* broker) const {
    for (const auto& entry : brokers_)
        if (entry->store.get() == broker)
            return entry.get();
    return nullptr;
}

void TestSupport::answerNext(QObject* broker, int status, const QVariant& body) {
    // From JavaScript an object arrives as a QJSValue.
    const QVariant plain = body.metaType() == QMetaType::fromType<QJSValue>() ? body.value<QJSValue>().toVariant() : body;
    // The JSON conversion takes objects and arrays. Any other value, undefined included, makes a
    // null document and so an empty body.
    if (BrokerEntry* entry = brokerEntry(broker))
        entry->http.willAnswer(status, QJsonDocument::fromVariant(plain).toJson(QJsonDocument::Compact).toStdString());
}

// Returns the id that release() expects, or -1 when the broker is unknown.
int TestSupport::holdNext(QObject* broker) {
    BrokerEntry* entry = brokerEntry(broker);
    return entry ? entry->http.holdNext() : -1;
}

void TestSupport::release(QObject* broker, int id) {
    if (BrokerEntry* entry = brokerEntry(broker))
        entry->http.release(id);
}

// Bodies are decoded so that tests can compare fields without depending on key order or spacing. A
// body that is not JSON comes out as an empty value.
QVariantList TestSupport::sentRequests(QObject* broker) const {
    QVariantList sent;
    if (const BrokerEntry* entry = brokerEntry(broker))
        for (const auto& request : entry->http.sent())
            sent << QVariantMap{{QStringLiteral("url"), QString::fromStdString(request.url)},
                                {QStringLiteral("body"),
                                 QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).toVariant()}};
    return sent;
}

// Takes flat camel-case names and places them in the nested snake-case reply. With only
// workspaceLabel given, context.workspace_label changes and the rest keeps its usual value.
QVariant TestSupport::challengeReply(const QVariantMap& fields) const {
    const auto field = [&fields](const char* name, const char* usual) {
        return fields.value(QString::fromLatin1(name), QString::fromLatin1(usual));
    };
    // The usual tenant is the one makeBrokerStore() enrols with, so a challenge matches such a
    // store unless tenantId is replaced. Account and user are separate fields, though both are
    // usually "alice"; replacing one leaves the other.
    const QVariantMap subject{{QStringLiteral("tenant_id"), field("tenantId", "tenant-1")},
                              {QStringLiteral("company_id"), field("companyId", "acme")},
                              {QStringLiteral("account_id"), field("accountId", "alice")},
                              {QStringLiteral("user_id"), field("userId", "alice")}};
    // requested_scopes is fixed and cannot be replaced through the fields.
    const QVariantMap context{{QStringLiteral("client_device"), field("clientDevice", "Firefox on Linux")},
                              {QStringLiteral("workspace_id"), field("workspaceId", "finance")},
                              {QStringLiteral("workspace_label"), field("workspaceLabel", "Finance")},
                              {QStringLiteral("origin"), field("origin", "https://portal.example")},
                              {QStringLiteral("ip"), field("ip", "203.0.113.7")},
                              {QStringLiteral("location"), field("location", "Lyon")},
                              {QStringLiteral("requested_scopes"), QStringList{QStringLiteral("mail.read")}}};
    // The expiry is read directly, not through field(), because its default has to be a number and
    // not a string. 1893456000 is 2030-01-01 00:00 UTC.
    return QVariantMap{{QStringLiteral("challenge_id"), field("id", "ch-1")},
                       {QStringLiteral("subject"), subject},
                       {QStringLiteral("context"), context},
                       {QStringLiteral("expires_unix"), fields.value(QStringLiteral("expiresUnix"), 1893456000)},
                       {QStringLiteral("display_digest"), field("displayDigest", "DIGEST-1")}};
}

// tzset() makes the C library read TZ again. The zone then holds for the whole process until it is
// set anew; resetDesktop() does not restore it.
void TestSupport::setTimeZone(const QString& zone) const {
    qputenv("TZ", zone.toUtf8());
    ::tzset();
}

} // namespace kestrivane::ui::test
