#pragma once

#include "platform/keychain/memory/MemoryKeychain.h"
#include "vault/TokenStore.h"

#include <QObject>
#include <QVariant>

#include <map>
#include <memory>

namespace kestrivane::ui::test {

// What the QML tests reach as `support`: token stores over in-memory keychains, a look at what
// was persisted, and the clipboard.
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

    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE void setClipboardText(const QString& text) const;

private:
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
};

} // namespace kestrivane::ui::test
