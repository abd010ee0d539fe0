#include "vault/TokenStore.h"

#include "vault/TokenDuplicates.h"

#include <QCollator>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace kestrivane::vault {

namespace {

// Ascending by display issuer in the current locale's collation: case ignored, accents not,
// digits one character at a time (Service10 before Service2). Equal issuers keep their order.
std::vector<otp::AuthToken> sortedForDisplay(std::vector<otp::AuthToken> tokens) {
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    collator.setIgnorePunctuation(false);

    // compare() rather than sort keys: in the C locale Qt's sort keys ignore the case setting.
    std::vector<QString> issuers;
    issuers.reserve(tokens.size());
    for (const auto& token : tokens)
        issuers.push_back(QString::fromStdString(token.displayIssuer()));
    std::vector<std::size_t> order(tokens.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return collator.compare(issuers[a], issuers[b]) < 0;
    });

    std::vector<otp::AuthToken> sorted;
    sorted.reserve(tokens.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(tokens[i]));
    return sorted;
}

std::string describe(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Error*>(&failure))
        return error->description();
    return failure.what();
}

// The stored list in the order this store shows its tokens: those it shows keep their places
// (a token stored twice stays together), and tokens it has not seen follow in stored order.
std::vector<otp::AuthToken> arrangedLike(std::vector<otp::AuthToken> stored,
                                         const std::vector<otp::AuthToken>& shown) {
    std::unordered_map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < shown.size(); ++i)
        place.try_emplace(shown[i].id.toString(), i);
    std::vector<std::size_t> rank(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        auto it = place.find(stored[i].id.toString());
        rank[i] = it != place.end() ? it->second : shown.size() + i;
    }
    std::vector<std::size_t> order(stored.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
    std::vector<otp::AuthToken> arranged;
    arranged.reserve(stored.size());
    for (std::size_t i : order)
        arranged.push_back(std::move(stored[i]));
    return arranged;
}

} // namespace

std::string TokenStoreError::message(Case errorCase) {
    switch (errorCase) {
    case Case::counterAtMaximum:
        return "The counter of this token is at its largest value and cannot be advanced.";
    case Case::tokenGone:
        return "This token was removed from the vault elsewhere; nothing was changed.";
    case Case::issuerTooLong:
        return "The issuer is longer than " + std::to_string(maxIssuerBytes) + " bytes.";
    case Case::accountTooLong:
        return "The account is longer than " + std::to_string(maxAccountBytes) + " bytes.";
    case Case::secretTooLong:
        return "The secret is longer than " + std::to_string(maxSecretBytes) + " bytes.";
    }
    return {};
}

std::optional<TokenStoreError> oversizeRefusal(const otp::AuthToken& token) {
    if (token.issuer.size() > maxIssuerBytes)
        return TokenStoreError(TokenStoreError::Case::issuerTooLong);
    if (token.account.size() > maxAccountBytes)
        return TokenStoreError(TokenStoreError::Case::accountTooLong);
    if (token.secretBase32.size() > maxSecretBytes)
        return TokenStoreError(TokenStoreError::Case::secretTooLong);
    return std::nullopt;
}

TokenStore::TokenStore(std::unique_ptr<KeychainTokenStore> storage, QObject* parent)
    : QObject(parent)
    , storage_(std::move(storage)) {
    reload();
}

TokenStore::TokenStore(std::unique_ptr<KeychainTokenStore> storage, LoadedList loaded, QObject* parent)
    : QObject(parent)
    , storage_(std::move(storage)) {
    adopt(std::move(loaded));
}

TokenStore::~TokenStore() = default;

TokenStore::LoadedList TokenStore::load(const KeychainTokenStore& storage) {
    LoadedList loaded;
    // Before the read: a change that lands between the two is then seen as a change.
    loaded.stamp = storage.changeStamp();
    try {
        KeychainTokenStore::Loaded read = storage.loadMerged();
        loaded.tokens = sortedForDisplay(std::move(read.tokens));
        loaded.note = std::move(read.note);
    } catch (const std::exception& failure) {
        loaded.failure = describe(failure);
        if (const auto* keychainError = dynamic_cast<const KeychainTokenStoreError*>(&failure)) {
            loaded.failureStatus = keychainError->status();
            loaded.failureExplanation = keychainError->explanation();
        }
        return loaded;
    }
    try {
        loaded.recoveryItems = storage.recoveryItems();
    } catch (const std::exception&) {
        // The list itself was read; the recovery items are looked for again at the next load.
    }
    return loaded;
}

QString TokenStore::lastErrorText() const {
    return lastError_ ? QString::fromStdString(*lastError_) : QString();
}

QStringList TokenStore::recoveryItemList() const {
    QStringList list;
    for (const auto& item : recoveryItems_)
        list.push_back(QString::fromStdString(item));
    return list;
}

QString TokenStore::recoveryNote() const {
    if (recoveryItems_.empty())
        return {};
    const std::string names = quotedList(recoveryItems_);
    const bool one = recoveryItems_.size() == 1;
    return QString::fromStdString(std::string("A token list that was set aside is kept as the keychain ") +
                                  (one ? "item " : "items ") + names + " of \"" + storage_->service() +
                                  "\". Run \"kestrivane-auth recover\" to print " + (one ? "it" : "them") +
                                  " or to import " + (one ? "its" : "their") + " tokens back.");
}

void TokenStore::setStorageNotice(const QString& notice) {
    if (notice == storageNotice_)
        return;
    storageNotice_ = notice;
    emit vaultStatusChanged();
}

QVariantList TokenStore::tokenList() const {
    QVariantList list;
    for (const auto& token : tokens_) {
        QVariantMap map;
        map.insert("id", QString::fromStdString(token.id.toString()));
        map.insert("kind", QString::fromUtf8(otp::rawValue(token.kind)));
        map.insert("issuer", QString::fromStdString(token.issuer));
        map.insert("account", QString::fromStdString(token.account));
        map.insert("displayIssuer", QString::fromStdString(token.displayIssuer()));
        map.insert("displayAccount", QString::fromStdString(token.displayAccount()));
        map.insert("algorithm", QString::fromUtf8(otp::rawValue(token.algorithm)));
        map.insert("digits", QVariant::fromValue<qlonglong>(token.digits));
        map.insert("period", QVariant::fromValue<qlonglong>(token.period));
        map.insert("counter", QVariant::fromValue<qulonglong>(token.counter));
        map.insert("createdAt", token.createdAt);
        list.push_back(map);
    }
    return list;
}

void TokenStore::reload() {
    adopt(load(*storage_));
}

void TokenStore::adopt(LoadedList loaded) {
    stamp_ = std::move(loaded.stamp);
    stampItemPending_ = false;
    errorFromRefresh_ = false;
    const bool wasUnseen = storedListUnseen_;
    if (!loaded.failure) {
        storedListUnseen_ = false;
        setTokens(std::move(loaded.tokens));
        lastFailureStatus_.reset();
        lastErrorExplanation_.clear();
        setLastError(std::move(loaded.note));
        setRecoveryItems(std::move(loaded.recoveryItems));
    } else {
        storedListUnseen_ = true;
        lastFailureStatus_ = loaded.failureStatus;
        lastErrorExplanation_ = std::move(loaded.failureExplanation);
        setLastError(std::move(loaded.failure));
        emit lastErrorChanged(); // the status or explanation may have changed with the same message
        setTokens({});
    }
    if (wasUnseen != storedListUnseen_)
        emit vaultStatusChanged();
}

void TokenStore::setFailure(const std::exception& failure) {
    lastChangeFailed_ = true;
    errorFromRefresh_ = false;
    if (const auto* keychainError = dynamic_cast<const KeychainTokenStoreError*>(&failure)) {
        lastFailureStatus_ = keychainError->status();
        lastErrorExplanation_ = keychainError->explanation();
    } else {
        lastFailureStatus_.reset();
        lastErrorExplanation_.clear();
    }
    std::string message = describe(failure);
    if (message == lastError_)
        emit lastErrorChanged(); // the same words; the status or its explanation may be new
    else
        setLastError(std::move(message));
}

bool TokenStore::applyChange(const Operation& operation) {
    std::optional<std::vector<otp::AuthToken>> stored; // as read, once the read succeeded
    const bool unseen = storedListUnseen_;
    try {
        KeychainTokenStore::Changed changed = storage_->change(
            [&](std::vector<otp::AuthToken>& list) {
                // A list this store never showed (its load failed) comes in display order, as a
                // load would show it; otherwise in the order it is shown now.
                list = unseen ? sortedForDisplay(std::move(list)) : arrangedLike(std::move(list), tokens_);
                stored = list;
                operation(list);
                return true;
            },
            unseen ? KeychainTokenStore::Unreadable::setAside : KeychainTokenStore::Unreadable::fail);
        const bool wasUnseen = storedListUnseen_;
        storedListUnseen_ = false;
        stampItemPending_ = !changed.stamp.item.has_value();
        stamp_ = std::move(changed.stamp);
        lastChangeFailed_ = false;
        errorFromRefresh_ = false;
        lastFailureStatus_.reset();
        lastErrorExplanation_.clear();
        setTokens(std::move(changed.tokens));
        setLastError(std::move(changed.note));
        if (wasUnseen)
            emit vaultStatusChanged();
        if (changed.note)
            updateRecoveryItems();
        return true;
    } catch (const std::exception& failure) {
        if (stored) {
            // Nothing was saved: show what is stored, which may hold others' changes.
            if (storedListUnseen_) {
                storedListUnseen_ = false;
                emit vaultStatusChanged();
            }
            setTokens(std::move(*stored));
        }
        setFailure(failure);
        return false;
    }
}

void TokenStore::add(const otp::AuthToken& token) {
    if (auto refusal = oversizeRefusal(token)) {
        setFailure(*refusal);
        return;
    }
    applyChange([&](std::vector<otp::AuthToken>& list) { list.push_back(token); });
}

void TokenStore::remove(const otp::AuthToken& token) {
    applyChange([&](std::vector<otp::AuthToken>& list) {
        std::erase_if(list, [&](const otp::AuthToken& t) { return t.id == token.id; });
    });
}

TokenStore::AddAllResult TokenStore::addAll(const std::vector<otp::AuthToken>& tokens) {
    AddAllResult result;
    // Duplicates are told against the list as stored under the lock, so that tokens another
    // process added a moment ago count as already in the vault.
    const bool saved = applyChange([&](std::vector<otp::AuthToken>& list) {
        DuplicateSplit split = splitDuplicates(list, tokens);
        for (const auto& token : split.fresh)
            if (auto refusal = oversizeRefusal(token))
                throw *refusal;
        list.insert(list.end(), split.fresh.begin(), split.fresh.end());
        result = {std::move(split.fresh), std::move(split.alreadyStored)};
    });
    if (!saved)
        result.added.clear(); // nothing of the import was kept
    return result;
}

std::optional<otp::AuthToken> TokenStore::incrementCounter(const otp::AuthToken& token) {
    auto shown = std::find_if(tokens_.begin(), tokens_.end(),
                              [&](const otp::AuthToken& t) { return t.id == token.id; });
    if (shown == tokens_.end())
        return std::nullopt;
    std::optional<otp::AuthToken> advanced;
    const bool saved = applyChange([&](std::vector<otp::AuthToken>& list) {
        auto it =
            std::find_if(list.begin(), list.end(), [&](const otp::AuthToken& t) { return t.id == token.id; });
        if (it == list.end())
            throw TokenStoreError(TokenStoreError::Case::tokenGone);
        // Wrapping to 0 would reuse the codes of the start of the counter's life. The stored
        // counter counts, not the one shown: another process may have advanced it.
        if (it->counter == std::numeric_limits<std::uint64_t>::max())
            throw TokenStoreError(TokenStoreError::Case::counterAtMaximum);
        ++it->counter;
        advanced = *it;
    });
    return saved ? advanced : std::nullopt;
}

void TokenStore::update(const otp::Uuid& id, const std::string& issuer, const std::string& account) {
    const auto hasId = [&](const otp::AuthToken& t) { return t.id == id; };
    const auto shown = std::find_if(tokens_.begin(), tokens_.end(), hasId);
    if (shown == tokens_.end())
        return;
    otp::AuthToken edited = *shown;
    edited.issuer = issuer;
    edited.account = account;
    if (auto refusal = oversizeRefusal(edited)) {
        setFailure(*refusal);
        return;
    }
    applyChange([&](std::vector<otp::AuthToken>& list) {
        auto it = std::find_if(list.begin(), list.end(), hasId);
        if (it == list.end())
            throw TokenStoreError(TokenStoreError::Case::tokenGone);
        // Only the texts: the stored counter may have moved on elsewhere.
        it->issuer = issuer;
        it->account = account;
    });
}

void TokenStore::restore(const otp::AuthToken& token, std::size_t position) {
    const auto hasId = [&](const otp::AuthToken& t) { return t.id == token.id; };
    if (std::any_of(tokens_.begin(), tokens_.end(), hasId))
        return;
    applyChange([&](std::vector<otp::AuthToken>& list) {
        if (std::any_of(list.begin(), list.end(), hasId))
            return; // put back elsewhere meanwhile
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(position, list.size())), token);
    });
}

void TokenStore::refresh() {
    if (storedListUnseen_) {
        // Never shown: a load shows it in display order.
        LoadedList loaded = load(*storage_);
        if (!loaded.failure || loaded.failure != lastError_ || loaded.failureStatus != lastFailureStatus_)
            adopt(std::move(loaded));
        else
            stamp_ = std::move(loaded.stamp);
        stampItemPending_ = false;
        return;
    }
    VaultStamp stamp = storage_->changeStamp();
    stampItemPending_ = false;
    try {
        std::vector<otp::AuthToken> stored = arrangedLike(storage_->load(), tokens_);
        stamp_ = std::move(stamp);
        if (stored != tokens_)
            setTokens(std::move(stored));
        if (errorFromRefresh_) {
            errorFromRefresh_ = false;
            lastFailureStatus_.reset();
            lastErrorExplanation_.clear();
            setLastError(std::nullopt);
            emit lastErrorChanged();
        }
        updateRecoveryItems();
    } catch (const std::exception& failure) {
        // The list shown stays (its codes still work); the banner says why it may be stale.
        stamp_ = std::move(stamp);
        setFailure(failure);
        lastChangeFailed_ = false;
        errorFromRefresh_ = true;
    }
}

void TokenStore::followChanges(std::chrono::milliseconds interval) {
    if (!watch_) {
        watch_ = new QTimer(this);
        connect(watch_, &QTimer::timeout, this, &TokenStore::checkForChanges);
        // A vault kept in a file: its directory tells at once when the item is replaced (a write
        // renames a new file over it). The timer stays, for the keyring and for a missed event.
        if (const std::string location = storage_->location(); !location.empty()) {
            auto* files = new QFileSystemWatcher(this);
            const QString directory = QFileInfo(QString::fromStdString(location)).absolutePath();
            if (QFileInfo(directory).isDir())
                files->addPath(directory);
            connect(files, &QFileSystemWatcher::directoryChanged, this, &TokenStore::checkForChanges);
        }
    }
    watch_->start(static_cast<int>(interval.count()));
}

void TokenStore::checkForChanges() {
    VaultStamp stamp = storage_->changeStamp();
    if (stampItemPending_ && stamp.changes == stamp_.changes) {
        // Nobody changed the vault since this store's own write: its stamp is that write's.
        stamp_ = std::move(stamp);
        stampItemPending_ = false;
        return;
    }
    if (stamp != stamp_)
        refresh();
}

void TokenStore::unlock() {
    if (unlocking_)
        return;
    unlocking_ = true;
    emit vaultStatusChanged();
    // The keyring's prompt waits for a person: ask on a thread of its own, answer here.
    auto keychain = storage_->keychain();
    auto status = std::make_shared<std::atomic<platform::KeychainStatus>>(platform::keychainSuccess);
    QThread* worker = QThread::create([keychain, status] { status->store(keychain->unlock()); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, status] {
        unlocking_ = false;
        const platform::KeychainStatus answer = status->load();
        if (answer == platform::keychainSuccess) {
            reload();
        } else {
            lastFailureStatus_ = answer;
            lastErrorExplanation_ = KeychainTokenStoreError::explanation(answer, {});
            setLastError(
                answer == platform::keychainInteractionNotAllowed
                    ? "The keyring is still locked: its unlock prompt was dismissed or could not be shown."
                    : KeychainTokenStoreError::message(answer));
            emit lastErrorChanged();
        }
        emit vaultStatusChanged();
        emit unlockFinished(answer == platform::keychainSuccess);
    });
    worker->start();
}

void TokenStore::setRecoveryItems(std::vector<std::string> items) {
    if (items == recoveryItems_)
        return;
    recoveryItems_ = std::move(items);
    emit vaultStatusChanged();
}

void TokenStore::updateRecoveryItems() {
    try {
        setRecoveryItems(storage_->recoveryItems());
    } catch (const std::exception&) {
        // Looked for again at the next change or load.
    }
}

void TokenStore::setTokens(std::vector<otp::AuthToken> tokens) {
    tokens_ = std::move(tokens);
    emit tokensChanged();
}

void TokenStore::setLastError(std::optional<std::string> message) {
    if (message == lastError_)
        return;
    lastError_ = std::move(message);
    emit lastErrorChanged();
}

} // namespace kestrivane::vault
