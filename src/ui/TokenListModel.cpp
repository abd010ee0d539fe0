#include "ui/TokenListModel.h"

#include "ui/Ticker.h"
#include "vault/TokenStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>

namespace kestrivane::ui {

namespace {

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

const QList<int>& codeRoles() {
    static const QList<int> roles{TokenListModel::CodeRole, TokenListModel::DisplayCodeRole,
                                  TokenListModel::CodeFailedRole, TokenListModel::SecondsRemainingRole,
                                  TokenListModel::UrgentRole};
    return roles;
}

} // namespace

TokenListModel::TokenListModel(QObject* parent) : QAbstractListModel(parent), now_(Ticker::currentTime()) {}

TokenListModel::~TokenListModel() = default;

int TokenListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QHash<int, QByteArray> TokenListModel::roleNames() const {
    return {
        {TokenIdRole, "tokenId"},
        {IssuerRole, "issuer"},
        {AccountRole, "account"},
        {CounterBasedRole, "counterBased"},
        {CodeRole, "code"},
        {DisplayCodeRole, "displayCode"},
        {CodeFailedRole, "codeFailed"},
        {SecondsRemainingRole, "secondsRemaining"},
        {UrgentRole, "urgent"},
        {CopiedRole, "copied"},
    };
}

const otp::AuthToken* TokenListModel::tokenAt(int row) const {
    if (!store_ || row < 0 || row >= count())
        return nullptr;
    const auto& tokens = store_->tokens();
    if (static_cast<std::size_t>(row) >= tokens.size())
        return nullptr;
    return &tokens[static_cast<std::size_t>(row)];
}

const TokenPresentation& TokenListModel::presentationAt(int row) const {
    Cached& cached = cache_[static_cast<std::size_t>(row)];
    if (!cached.valid) {
        cached.presentation = TokenPresentation::of(*tokenAt(row), otp::UnixTime{now_});
        cached.valid = true;
    }
    return cached.presentation;
}

QVariant TokenListModel::data(const QModelIndex& index, int role) const {
    const otp::AuthToken* token = index.isValid() ? tokenAt(index.row()) : nullptr;
    if (!token)
        return {};
    switch (role) {
    case TokenIdRole:
        return toQString(token->id.toString());
    case IssuerRole:
        return toQString(token->displayIssuer());
    case AccountRole:
        return toQString(token->displayAccount());
    case CounterBasedRole:
        return token->kind == otp::AuthToken::Kind::hotp;
    case CodeRole:
        return toQString(presentationAt(index.row()).code);
    case DisplayCodeRole:
        return toQString(presentationAt(index.row()).displayCode);
    case CodeFailedRole:
        return presentationAt(index.row()).codeFailed;
    case SecondsRemainingRole:
        return static_cast<qlonglong>(presentationAt(index.row()).secondsRemaining);
    case UrgentRole:
        return presentationAt(index.row()).urgent;
    case CopiedRole:
        return copied_.contains(toQString(token->id.toString()));
    default:
        return {};
    }
}

void TokenListModel::setStore(vault::TokenStore* store) {
    if (store == store_)
        return;
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_)
        connect(store_, &vault::TokenStore::tokensChanged, this, &TokenListModel::sync);
    sync();
    emit storeChanged();
}

void TokenListModel::setNow(double now) {
    if (now == now_)
        return;
    now_ = now;
    invalidateCodes();
    if (!ids_.empty())
        emit dataChanged(index(0), index(count() - 1), codeRoles());
    emit nowChanged();
}

void TokenListModel::setCopyConfirmationInterval(int ms) {
    if (ms == copyConfirmationInterval_)
        return;
    copyConfirmationInterval_ = ms;
    emit copyConfirmationIntervalChanged();
}

void TokenListModel::invalidateCodes() {
    for (Cached& cached : cache_)
        cached.valid = false;
}

// Brings the rows in line with the store. The store keeps the order of the tokens it shows: a
// change removes rows, appends rows or changes rows in place, its own or one made elsewhere and
// taken in. Each is told to the view as exactly that, so the other rows keep their delegates,
// their swipe and "Copied" state and the list its scroll position.
void TokenListModel::sync() {
    std::vector<otp::Uuid> ids;
    if (store_) {
        ids.reserve(store_->tokens().size());
        for (const auto& token : store_->tokens())
            ids.push_back(token.id);
    }
    const int oldCount = count();

    // The old rows that stay, in order, are the new list's first rows; the rest of the new list
    // is appended. Matching greedily always finds such a split; a list sorted afresh just
    // removes and appends more rows.
    std::vector<bool> stays(ids_.size(), false);
    std::size_t kept = 0;
    for (std::size_t row = 0; row < ids_.size(); ++row) {
        if (kept < ids.size() && ids[kept] == ids_[row]) {
            stays[row] = true;
            ++kept;
        }
    }

    for (int last = oldCount - 1; last >= 0;) {
        if (stays[static_cast<std::size_t>(last)]) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !stays[static_cast<std::size_t>(first - 1)])
            --first;
        beginRemoveRows({}, first, last);
        for (int row = first; row <= last; ++row) {
            const otp::Uuid& gone = ids_[static_cast<std::size_t>(row)];
            if (std::find(ids.begin(), ids.end(), gone) == ids.end())
                copied_.remove(toQString(gone.toString()));
        }
        ids_.erase(ids_.begin() + first, ids_.begin() + last + 1);
        cache_.erase(cache_.begin() + first, cache_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }

    if (kept < ids.size()) {
        beginInsertRows({}, count(), static_cast<int>(ids.size()) - 1);
        ids_ = ids;
        cache_.resize(ids_.size());
        endInsertRows();
    }

    // A row that stayed may show a changed token (a counter advanced elsewhere).
    invalidateCodes();
    if (kept > 0)
        emit dataChanged(index(0), index(static_cast<int>(kept) - 1));
    if (count() != oldCount)
        emit countChanged();
}

int TokenListModel::rowOf(const QString& tokenId) const {
    const auto id = otp::Uuid::fromString(tokenId.toStdString());
    if (!id)
        return -1;
    const auto it = std::find(ids_.begin(), ids_.end(), *id);
    return it == ids_.end() ? -1 : static_cast<int>(it - ids_.begin());
}

void TokenListModel::remove(const QString& tokenId) {
    const otp::AuthToken* token = tokenAt(rowOf(tokenId));
    if (!token)
        return;
    const otp::AuthToken copy = *token; // the store's list changes under the reference
    store_->remove(copy);
}

void TokenListModel::next(const QString& tokenId) {
    const otp::AuthToken* token = tokenAt(rowOf(tokenId));
    if (!token)
        return;
    const otp::AuthToken copy = *token;
    store_->incrementCounter(copy);
}

QString TokenListModel::copyCode(const QString& tokenId) {
    const int row = rowOf(tokenId);
    if (!tokenAt(row))
        return {};
    const QString code = toQString(presentationAt(row).code);
    QGuiApplication::clipboard()->setText(code);

    copied_.insert(tokenId);
    emit dataChanged(index(row), index(row), {CopiedRole});
    // A precise timer: a coarse one may end the confirmation up to 5 % early.
    QTimer::singleShot(copyConfirmationInterval_, Qt::PreciseTimer, this, [this, tokenId] { endCopied(tokenId); });
    return code;
}

void TokenListModel::endCopied(const QString& tokenId) {
    if (!copied_.remove(tokenId))
        return; // an earlier reset ended it, or the row is gone
    const int row = rowOf(tokenId);
    if (row >= 0)
        emit dataChanged(index(row), index(row), {CopiedRole});
}

} // namespace kestrivane::ui
