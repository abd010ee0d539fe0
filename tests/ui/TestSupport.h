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
};

} // namespace kestrivane::ui::test
