#include "vault/TokenStore.h"

#include <QCollator>
#include <QLocale>
#include <QVariantMap>
#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_set>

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

} // namespace

std::string TokenStoreError::message(Case errorCase) {
    switch (errorCase) {
    case Case::counterAtMaximum:
        return "The counter of this token is at its largest value and cannot be advanced.";
    }
    return {};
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

TokenStore::LoadedList TokenStore::load(const KeychainTokenStore& storage) {
    try {
        return {sortedForDisplay(storage.load()), std::nullopt};
    } catch (const std::exception& failure) {
        return {{}, describe(failure)};
    }
}

QString TokenStore::lastErrorText() const {
    return lastError_ ? QString::fromStdString(*lastError_) : QString();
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
    if (!loaded.failure) {
        storedListUnseen_ = false;
        setTokens(std::move(loaded.tokens));
        setLastError(std::nullopt);
    } else {
        storedListUnseen_ = true;
        setLastError(std::move(loaded.failure));
        setTokens({});
    }
}

void TokenStore::add(const otp::AuthToken& token) {
    auto tokens = tokens_;
    tokens.push_back(token);
    setTokens(std::move(tokens));
    persist();
}

void TokenStore::remove(const otp::AuthToken& token) {
    auto tokens = tokens_;
    std::erase_if(tokens, [&](const otp::AuthToken& t) { return t.id == token.id; });
    setTokens(std::move(tokens));
    persist();
}

void TokenStore::incrementCounter(const otp::AuthToken& token) {
    auto it = std::find_if(tokens_.begin(), tokens_.end(),
                           [&](const otp::AuthToken& t) { return t.id == token.id; });
    if (it == tokens_.end())
        return;
    // Wrapping to 0 would reuse the codes of the start of the counter's life.
    if (it->counter == std::numeric_limits<std::uint64_t>::max()) {
        lastChangeFailed_ = true;
        setLastError(TokenStoreError(TokenStoreError::Case::counterAtMaximum).description());
        return;
    }
    auto tokens = tokens_;
    ++tokens[static_cast<std::size_t>(it - tokens_.begin())].counter;
    setTokens(std::move(tokens));
    persist();
}

void TokenStore::update(const otp::Uuid& id, const std::string& issuer, const std::string& account) {
    const auto find = [&](std::vector<otp::AuthToken>& tokens) {
        return std::find_if(tokens.begin(), tokens.end(), [&](const otp::AuthToken& t) { return t.id == id; });
    };
    auto tokens = tokens_;
    auto it = find(tokens);
    if (it == tokens.end())
        return;
    const std::string oldIssuer = it->issuer;
    const std::string oldAccount = it->account;
    it->issuer = issuer;
    it->account = account;
    setTokens(std::move(tokens));
    persist();
    if (!lastChangeFailed_)
        return;
    // The save may have merged a list read back after a failed load: undo only this change.
    tokens = tokens_;
    it = find(tokens);
    if (it == tokens.end())
        return;
    it->issuer = oldIssuer;
    it->account = oldAccount;
    setTokens(std::move(tokens));
}

void TokenStore::restore(const otp::AuthToken& token, std::size_t position) {
    if (std::any_of(tokens_.begin(), tokens_.end(), [&](const otp::AuthToken& t) { return t.id == token.id; }))
        return;
    auto tokens = tokens_;
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(std::min(position, tokens.size())), token);
    setTokens(std::move(tokens));
    persist();
}

// After a failed load the item may hold a list nobody has seen; saving the in-memory list over it
// would destroy it. Returns the note for lastError when the list had to be set aside. Throws when
// the item still cannot be read: then nothing may be written.
std::optional<std::string> TokenStore::rescueUnloadedList() {
    std::optional<SecureBytes> blob = storage_->loadBlob();
    if (!blob) {
        storedListUnseen_ = false;
        return std::nullopt;
    }
    std::vector<otp::AuthToken> stored;
    try {
        stored = otp::decodeTokenList(blob->view());
    } catch (const otp::TokenDecodingError& failure) {
        std::string account = storage_->keepRecoveryCopy(*blob);
        storedListUnseen_ = false;
        return "The stored token list could not be read, so it was kept as the keychain item \"" + account +
               "\" of \"" + storage_->service() + "\" before the new list was saved. " +
               failure.description();
    }
    // The list is readable again (the keychain was locked or busy at start-up): keep it, in
    // display order, ahead of what was added since.
    std::unordered_set<std::string> storedIds;
    for (const auto& token : stored)
        storedIds.insert(token.id.toString());
    std::vector<otp::AuthToken> merged = sortedForDisplay(std::move(stored));
    for (const auto& token : tokens_) {
        if (!storedIds.contains(token.id.toString()))
            merged.push_back(token);
    }
    storedListUnseen_ = false;
    setTokens(std::move(merged));
    return std::nullopt;
}

void TokenStore::persist() {
    std::optional<std::string> note;
    try {
        if (storedListUnseen_)
            note = rescueUnloadedList();
        storage_->save(tokens_);
        lastChangeFailed_ = false;
        setLastError(std::move(note));
    } catch (const std::exception& failure) {
        lastChangeFailed_ = true;
        std::string message = describe(failure);
        if (note)
            message = *note + " " + message;
        setLastError(std::move(message));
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
