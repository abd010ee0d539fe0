#pragma once

#include "otp/AuthToken.h"
#include "vault/KeychainTokenStore.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace kestrivane::vault {

// An operation of the store that it refused before changing anything.
enum class TokenStoreErrorCase {
    counterAtMaximum, // "The counter of this token is at its largest value and cannot be advanced."
    tokenGone,        // "This token was removed from the vault elsewhere; nothing was changed."
    issuerTooLong,    // "The issuer is longer than 1024 bytes."
    accountTooLong,   // "The account is longer than 1024 bytes."
    secretTooLong,    // "The secret is longer than 4096 bytes."
};

class TokenStoreError : public CaseError<TokenStoreErrorCase> {
public:
    explicit TokenStoreError(Case errorCase) : CaseError(errorCase, message(errorCase)) {}
    static std::string message(Case errorCase);
};

// Upper sizes of a token's texts, in bytes: one oversized token would make every later save of
// the whole list fail (or crawl), so none gets in.
inline constexpr std::size_t maxIssuerBytes = 1024;
inline constexpr std::size_t maxAccountBytes = 1024;
inline constexpr std::size_t maxSecretBytes = 4096;
// The refusal for a token whose texts are too long, or nothing.
std::optional<TokenStoreError> oversizeRefusal(const otp::AuthToken& token);

// The observable owner of the token list in display order and of the latest failure's message.
// Main thread only.
//
// The app and every command share the vault, so a change never writes this store's list: it is
// an operation applied by id to the stored list, read afresh under the vault's lock
// (KeychainTokenStore::change), and the in-memory list becomes what was saved. A change whose
// save fails leaves the list as it is stored, with the message in lastError. Tokens keep the
// order they are shown in; tokens that others added come after them.
//
// A failed load leaves the list empty, but the stored list is not given up: before the first
// later save replaces the item, the store reads it again. A list that now loads is kept; one
// that still cannot be decoded is kept as a recovery item next to the vault, and lastError says
// where. While the item still cannot be read, nothing is saved.
class TokenStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList tokens READ tokenList NOTIFY tokensChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(int count READ count NOTIFY tokensChanged)
    // The latest failure's status in words and what to do about it; empty when it has none.
    Q_PROPERTY(QString lastErrorExplanation READ lastErrorExplanation NOTIFY lastErrorChanged)
    // The latest load failed: the list is empty because it could not be read, not because the
    // vault is empty.
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY vaultStatusChanged)
    // The latest failure was a locked keyring: unlock() may help.
    Q_PROPERTY(bool keychainLocked READ keychainLocked NOTIFY lastErrorChanged)
    Q_PROPERTY(bool unlocking READ unlocking NOTIFY vaultStatusChanged)
    // Names the recovery items next to the vault and how to get them back; empty when none.
    Q_PROPERTY(QString recoveryNote READ recoveryNote NOTIFY vaultStatusChanged)
    Q_PROPERTY(QStringList recoveryItems READ recoveryItemList NOTIFY vaultStatusChanged)
    // Something the person should know once about where the tokens are kept.
    Q_PROPERTY(QString storageNotice READ storageNotice WRITE setStorageNotice NOTIFY vaultStatusChanged)

public:
    // What a load at start-up gives the store: the stored list in display order, or the message
    // of the failure that left it unread.
    struct LoadedList {
        std::vector<otp::AuthToken> tokens;
        std::optional<std::string> failure;
        std::optional<platform::KeychainStatus> failureStatus; // when the keychain refused
        std::string failureExplanation;
        std::optional<std::string> note;        // several items merged into one
        std::vector<std::string> recoveryItems; // recovery items next to the vault
        VaultStamp stamp;                       // the vault's stamp before the read
    };
    // Reads and sorts the stored list exactly as a store does when it starts. Touches no store,
    // so it may run on any thread, for instance while the window is still being set up.
    static LoadedList load(const KeychainTokenStore& storage);

    explicit TokenStore(std::unique_ptr<KeychainTokenStore> storage, QObject* parent = nullptr);
    // A store that starts from a list already read from `storage` by load().
    TokenStore(std::unique_ptr<KeychainTokenStore> storage, LoadedList loaded, QObject* parent = nullptr);
    ~TokenStore() override;

    const std::vector<otp::AuthToken>& tokens() const { return tokens_; }
    int count() const { return static_cast<int>(tokens_.size()); }
    const std::optional<std::string>& lastError() const { return lastError_; }
    QString lastErrorText() const; // a null QString when there is none
    QString lastErrorExplanation() const { return QString::fromStdString(lastErrorExplanation_); }
    const std::string& lastErrorExplanationText() const { return lastErrorExplanation_; }
    std::optional<platform::KeychainStatus> lastFailureStatus() const { return lastFailureStatus_; }
    // Whether the latest change was refused or could not be saved. lastError alone does not say:
    // after a load that failed, a successful save can leave a note there about the old list.
    bool lastChangeFailed() const { return lastChangeFailed_; }
    bool loadFailed() const { return storedListUnseen_; }
    bool keychainLocked() const { return lastFailureStatus_ == platform::keychainInteractionNotAllowed; }
    bool unlocking() const { return unlocking_; }
    const std::vector<std::string>& recoveryItems() const { return recoveryItems_; }
    QStringList recoveryItemList() const;
    QString recoveryNote() const;
    QString storageNotice() const { return storageNotice_; }
    void setStorageNotice(const QString& notice);
    const KeychainTokenStore& storage() const { return *storage_; }
    // The tokens for QML, one map per token with every field but the secret.
    QVariantList tokenList() const;

    // Reads the list again and shows it in display order.
    Q_INVOKABLE void reload();
    void add(const otp::AuthToken& token);
    void remove(const otp::AuthToken& token); // removes every token with that id, then saves
    // Advances the stored counter of the token with that id and returns the token as saved, whose
    // code is the one to hand out; nothing when the change failed or the id is not in the list.
    std::optional<otp::AuthToken> incrementCounter(const otp::AuthToken& token);
    // Changes the issuer and account of the token with that id; its id, secret, parameters,
    // counter and place stay. Nothing happens when this store does not show the id; refused when
    // another process removed it meanwhile. Like every change, a failed save leaves the texts as
    // stored.
    void update(const otp::Uuid& id, const std::string& issuer, const std::string& account);
    // Puts a removed token back as it was, at `position` of the list as shown (at its end when
    // the list has become shorter), and saves. Nothing happens when the list already holds a
    // token with its id.
    void restore(const otp::AuthToken& token, std::size_t position);

    // Takes in what other processes changed: reads the list and, when it differs, shows it
    // keeping this store's order (removed tokens go, new ones come last). Writes nothing.
    void refresh();
    // Watches the vault and refreshes within `interval` of a change made elsewhere.
    void followChanges(std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    // Asks the keychain to unlock (its own prompt, answered off the main thread), then reloads.
    Q_INVOKABLE void unlock();

    // Adds the tokens of one import as one change of the list. A token that is the same as a
    // stored one or an earlier one of the import (isSameToken) is skipped; the rest are appended
    // in their order and the list is saved once. When that save fails, none of them stays in the
    // list either (lastChangeFailed() tells): an import is kept whole or not at all.
    struct AddAllResult {
        std::vector<otp::AuthToken> added;
        std::vector<otp::AuthToken> alreadyStored;
    };
    AddAllResult addAll(const std::vector<otp::AuthToken>& tokens);

signals:
    void tokensChanged();
    void lastErrorChanged();
    void vaultStatusChanged();
    // unlock() has its answer; the list has been reloaded when it succeeded.
    void unlockFinished(bool unlocked);

private:
    // Applied to the stored list, read afresh in this store's order; throws to refuse.
    using Operation = std::function<void(std::vector<otp::AuthToken>& stored)>;
    // The one path of every change: lock, read afresh, apply `operation`, save, unlock; then the
    // in-memory list is what was saved. On failure nothing is saved, the list is what is stored
    // (when it could be read) and lastError says why. Returns whether the change was saved.
    bool applyChange(const Operation& operation);
    void adopt(LoadedList loaded);
    void checkForChanges();
    void setTokens(std::vector<otp::AuthToken> tokens);
    void setLastError(std::optional<std::string> message);
    void setFailure(const std::exception& failure);
    void setRecoveryItems(std::vector<std::string> items);
    void updateRecoveryItems();

    std::unique_ptr<KeychainTokenStore> storage_;
    std::vector<otp::AuthToken> tokens_;
    std::optional<std::string> lastError_;
    std::string lastErrorExplanation_;
    std::optional<platform::KeychainStatus> lastFailureStatus_;
    // The last load failed, so the stored item may hold a list that this store never saw. The
    // first save after it must not overwrite that list blindly (see applyChange).
    bool storedListUnseen_ = false;
    bool lastChangeFailed_ = false;
    // lastError came from a refresh: the next refresh that reads the list clears it.
    bool errorFromRefresh_ = false;
    bool unlocking_ = false;
    std::vector<std::string> recoveryItems_;
    QString storageNotice_;
    VaultStamp stamp_; // the vault's stamp when this store last read or wrote it
    // stamp_ holds only the change counter of this store's own latest write: the next look at
    // the vault takes the item's stamp as it is when the counter has not moved since.
    bool stampItemPending_ = false;
    QTimer* watch_ = nullptr;
};

} // namespace kestrivane::vault
