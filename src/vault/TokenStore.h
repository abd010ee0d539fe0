#pragma once

#include "otp/AuthToken.h"
#include "vault/KeychainTokenStore.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrivane::vault {

// An operation of the store that it refused before changing anything.
enum class TokenStoreErrorCase {
    counterAtMaximum, // "The counter of this token is at its largest value and cannot be advanced."
};

class TokenStoreError : public CaseError<TokenStoreErrorCase> {
public:
    explicit TokenStoreError(Case errorCase) : CaseError(errorCase, message(errorCase)) {}
    static std::string message(Case errorCase);
};

// The observable owner of the token list in display order and of the latest failure's message.
// Loads once at construction; saves the whole list after every change. Main thread only.
//
// A failed load leaves the list empty, but the stored list is not given up: before the first
// later save replaces the item, the store reads it again. A list that now loads is merged in
// front of the tokens added since; one that still cannot be decoded is kept as a recovery item
// next to the vault, and lastError says where. While the item still cannot be read, nothing is
// saved.
class TokenStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList tokens READ tokenList NOTIFY tokensChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(int count READ count NOTIFY tokensChanged)

public:
    // What a load at start-up gives the store: the stored list in display order, or the message
    // of the failure that left it unread.
    struct LoadedList {
        std::vector<otp::AuthToken> tokens;
        std::optional<std::string> failure;
    };
    // Reads and sorts the stored list exactly as a store does when it starts. Touches no store,
    // so it may run on any thread, for instance while the window is still being set up.
    static LoadedList load(const KeychainTokenStore& storage);

    explicit TokenStore(std::unique_ptr<KeychainTokenStore> storage, QObject* parent = nullptr);
    // A store that starts from a list already read from `storage` by load().
    TokenStore(std::unique_ptr<KeychainTokenStore> storage, LoadedList loaded, QObject* parent = nullptr);

    const std::vector<otp::AuthToken>& tokens() const { return tokens_; }
    int count() const { return static_cast<int>(tokens_.size()); }
    const std::optional<std::string>& lastError() const { return lastError_; }
    QString lastErrorText() const; // a null QString when there is none
    // Whether the latest change was refused or could not be saved. lastError alone does not say:
    // after a load that failed, a successful save can leave a note there about the old list.
    bool lastChangeFailed() const { return lastChangeFailed_; }
    // The tokens for QML, one map per token with every field but the secret.
    QVariantList tokenList() const;

    void reload();
    void add(const otp::AuthToken& token);
    void remove(const otp::AuthToken& token); // removes every token with that id, then saves
    void incrementCounter(const otp::AuthToken& token);
    // Changes the issuer and account of the token with that id, in place; its id, secret,
    // parameters, counter and position stay. Nothing happens when no token has the id. Unlike
    // the other changes, a save that fails leaves the list as it was: the texts shown are then
    // the stored ones, and lastError says why.
    void update(const otp::Uuid& id, const std::string& issuer, const std::string& account);
    // Puts a token back at `position` of the list (at the end when the list has become shorter),
    // as it was when it was removed, and saves. Nothing happens when a token with its id is in
    // the list.
    void restore(const otp::AuthToken& token, std::size_t position);

signals:
    void tokensChanged();
    void lastErrorChanged();

private:
    void adopt(LoadedList loaded);
    void persist();
    std::optional<std::string> rescueUnloadedList();
    void setTokens(std::vector<otp::AuthToken> tokens);
    void setLastError(std::optional<std::string> message);

    std::unique_ptr<KeychainTokenStore> storage_;
    std::vector<otp::AuthToken> tokens_;
    std::optional<std::string> lastError_;
    // The last load failed, so the stored item may hold a list that this store never saw. The
    // first save after it must not overwrite that list (see rescueUnloadedList).
    bool storedListUnseen_ = false;
    bool lastChangeFailed_ = false;
};

} // namespace kestrivane::vault
