#pragma once

#include "ScriptedHttpClient.h"
#include "broker/BrokerAuthenticationStore.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/MemorySettings.h"
#include "vault/TokenStore.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QVariant>

#include <map>
#include <memory>

namespace kestrivane::ui::test {

// What the QML tests reach as `support`: token stores over in-memory keychains, a look at what
// was persisted, the clipboard, and broker stores whose HTTP exchange is scripted.
class TestSupport : public QObject {
    Q_OBJECT

public:
    explicit TestSupport(QObject* parent = nullptr);
    ~TestSupport() override;

    // A store loaded from a keychain that holds these tokens, in this stored order. Each token is
    // an object with optional issuer, account, secret, kind ("totp"/"hotp"), algorithm, digits,
    // period and counter. With failLoad, the keychain read fails and the store starts empty.
    Q_INVOKABLE QObject* makeStore(const QVariantList& tokens, bool failLoad = false);
    // A fresh store over the same keychain, as after a restart of the app.
    Q_INVOKABLE QObject* reopen(QObject* store);
    // The list as it is stored in the store's keychain, decoded.
    Q_INVOKABLE QVariantList storedTokens(QObject* store) const;
    // The list as the store holds it.
    Q_INVOKABLE QVariantList tokens(QObject* store) const;

    // A store over the test keyring (the real Secret Service of scripts/with-test-services),
    // holding these tokens under a service of its own; its vault is removed with the support.
    // With lockBeforeLoad, the keyring is locked after the tokens are stored and before the store
    // reads them.
    Q_INVOKABLE QObject* makeKeyringStore(const QVariantList& tokens, bool lockBeforeLoad = false);
    // The store watches its vault as the app's does.
    Q_INVOKABLE void follow(QObject* store, int intervalMs) const;
    // Puts a recovery item ("vault.recovered.1") next to an in-memory store's vault.
    Q_INVOKABLE void putRecoveryItem(QObject* store, const QString& blob) const;
    // Lock and unlock the test keyring through its own interface, without a prompt.
    Q_INVOKABLE bool lockKeyring() const;
    Q_INVOKABLE bool unlockKeyring() const;
    // Changes the store's vault as another process would: through a store of its own.
    Q_INVOKABLE QString addElsewhere(QObject* store, const QVariantMap& fields);
    Q_INVOKABLE void removeElsewhere(QObject* store, const QString& tokenId);

    // Milliseconds on the monotonic clock, with the fraction.
    Q_INVOKABLE double monotonicMs() const;
    // The desktop's side of the look: the application font's pixel size (and family, when one is
    // given) and the palette's highlight; resetDesktop() returns to the start's.
    Q_INVOKABLE void setApplicationFont(int pixelSize, const QString& family = {});
    Q_INVOKABLE void setHighlight(const QColor& color);
    Q_INVOKABLE void resetDesktop();

    // A key held down: the press, `repeats` auto-repeats and the release, sent to the window as
    // the X11 platform delivers them: a release and a press at the same server time per repeat,
    // both marked as repeats, or (marked false) as the platform passes them on when it misses
    // that the press was already queued. Each stroke of `strokes` is such a hold, at its own time.
    Q_INVOKABLE void holdKey(QObject* window, int key, int repeats, bool marked = true, int strokes = 1);

    // Every later save of the store's keychain fails with `status`; clearFailures ends that.
    Q_INVOKABLE void failSaves(QObject* store, int status) const;
    Q_INVOKABLE void clearFailures(QObject* store) const;

    Q_INVOKABLE QString clipboardText() const;
    // The clearing delay a model starts with when KESTRIVANE_CLIPBOARD_CLEAR_SECONDS holds `value`
    // (unset when it is undefined), in seconds.
    Q_INVOKABLE int clipboardClearSecondsFor(const QVariant& value) const;
    // The value of the clipboard's x-kde-passwordManagerHint, or "" when it carries none.
    Q_INVOKABLE QString clipboardSecretHint() const;
    Q_INVOKABLE void setClipboardText(const QString& text) const;

    // The broker address an enrolled broker store names, and sign-in links to it.
    Q_INVOKABLE QString brokerURL() const;
    Q_INVOKABLE QString signInLink(const QString& opaque) const;
    // A real broker store over a memory keychain, memory settings and a scripted HTTP client.
    // Enrolled: the settings name brokerURL(), a tenant and a device, and the legacy device key is
    // in the keychain, as an enrolment leaves them.
    Q_INVOKABLE QObject* makeBrokerStore(bool enrolled);
    // The next request of that store is answered with this status and JSON body.
    Q_INVOKABLE void answerNext(QObject* broker, int status, const QVariant& body);
    // The next answer is held until release(broker, id).
    Q_INVOKABLE int holdNext(QObject* broker);
    Q_INVOKABLE void release(QObject* broker, int id);
    // What the store sent: each as {url, body} with the body decoded.
    Q_INVOKABLE QVariantList sentRequests(QObject* broker) const;
    // A challenge as the broker sends it for "inspect", with these fields replacing the usual ones
    // (camel-case names as in the store's challenge; subject and context fields at top level).
    Q_INVOKABLE QVariant challengeReply(const QVariantMap& fields) const;

    // Sets the process's time zone (an IANA name) for what follows.
    Q_INVOKABLE void setTimeZone(const QString& zone) const;

private:
    struct BrokerEntry {
        platform::MemoryKeychain keychain;
        platform::MemorySettings settings;
        platform::UnavailableHardwareKeyStore hardware;
        testsupport::ScriptedHttpClient http;
        platform::OpenSslRandom random;
        std::unique_ptr<broker::BrokerAuthenticationStore> store;
    };
    BrokerEntry* brokerEntry(QObject* broker) const;
    std::vector<std::unique_ptr<BrokerEntry>> brokers_;

    struct Entry {
        std::shared_ptr<platform::MemoryKeychain> keychain;
        std::unique_ptr<vault::TokenStore> store;
    };
    QObject* adopt(std::shared_ptr<platform::MemoryKeychain> keychain);
    std::shared_ptr<platform::MemoryKeychain> keychainOf(QObject* store) const;

    std::vector<Entry> entries_;

    struct KeyringEntry {
        std::shared_ptr<platform::Keychain> keychain;
        std::string service;
        std::unique_ptr<vault::TokenStore> store;
    };
    std::vector<KeyringEntry> keyringEntries_;
    // A store over the same vault as `store`, standing for another process.
    std::unique_ptr<vault::TokenStore> elsewhere(QObject* store) const;

    QElapsedTimer clock_;
    quint64 keyTime_ = 1000; // the server time of the keys sent
    QFont startFont_;
    QPalette startPalette_;
};

} // namespace kestrivane::ui::test
