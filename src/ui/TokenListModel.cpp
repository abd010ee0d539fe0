#include "ui/TokenListModel.h"

#include "ui/Ticker.h"
#include "vault/TokenStore.h"

#include <QVariantMap>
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
// change removes rows, inserts rows (appended, or a removed one put back at its place) or changes
// rows in place, its own or one made elsewhere and taken in. Each is told to the view as exactly
// that, so the other rows keep their delegates, their swipe and "Copied" state and the list its
// scroll position.
void TokenListModel::sync() {
    std::vector<otp::Uuid> ids;
    if (store_) {
        ids.reserve(store_->tokens().size());
        for (const auto& token : store_->tokens())
            ids.push_back(token.id);
    }
    const int oldCount = count();

    // The old rows that stay are those found, in order, in the new list; the rest of the new
    // list is inserted between them. A list sorted afresh just removes and inserts more rows.
    std::vector<bool> stays(ids_.size(), false);
    std::size_t next = 0;
    for (std::size_t row = 0; row < ids_.size(); ++row) {
        const auto found = std::find(ids.begin() + static_cast<std::ptrdiff_t>(next), ids.end(), ids_[row]);
        if (found != ids.end()) {
            stays[row] = true;
            next = static_cast<std::size_t>(found - ids.begin()) + 1;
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
    const std::size_t kept = ids_.size();

    // ids_ is now a subsequence of ids: insert each run of rows it lacks where the run belongs.
    for (std::size_t row = 0; row < ids.size();) {
        if (row < ids_.size() && ids_[row] == ids[row]) {
            ++row;
            continue;
        }
        const std::size_t end =
            row < ids_.size()
                ? static_cast<std::size_t>(std::find(ids.begin() + static_cast<std::ptrdiff_t>(row), ids.end(), ids_[row]) -
                                           ids.begin())
                : ids.size();
        beginInsertRows({}, static_cast<int>(row), static_cast<int>(end) - 1);
        ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(row), ids.begin() + static_cast<std::ptrdiff_t>(row),
                    ids.begin() + static_cast<std::ptrdiff_t>(end));
        cache_.insert(cache_.begin() + static_cast<std::ptrdiff_t>(row), end - row, Cached{});
        endInsertRows();
        row = end;
    }

    // A row that stayed may show a changed token (a counter advanced elsewhere, an edit).
    invalidateCodes();
    if (kept > 0 && count() > 0)
        emit dataChanged(index(0), index(count() - 1));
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
    const int row = rowOf(tokenId);
    const otp::AuthToken* token = tokenAt(row);
    if (!token)
        return;
    const otp::AuthToken copy = *token; // the store's list changes under the reference
    store_->remove(copy);
    // A removal that could not be saved left the token in the list: there is nothing to undo,
    // and an earlier removal stays final all the same.
    if (store_->lastChangeFailed())
        removed_.reset();
    else
        removed_ = Removed{copy, static_cast<std::size_t>(row)};
    emit removedChanged();
}

int TokenListModel::undoRemove() {
    if (!removed_ || !store_)
        return -1;
    const Removed removed = *removed_;
    removed_.reset();
    store_->restore(removed.token, removed.position);
    emit removedChanged();
    return rowOf(toQString(removed.token.id.toString()));
}

void TokenListModel::forgetRemoved() {
    if (!removed_)
        return;
    removed_.reset();
    emit removedChanged();
}

QString TokenListModel::removedIssuer() const {
    return removed_ ? toQString(removed_->token.displayIssuer()) : QString();
}

QString TokenListModel::edit(const QString& tokenId, const QString& issuer, const QString& account) {
    const otp::AuthToken* token = tokenAt(rowOf(tokenId));
    if (!token)
        return {};
    const otp::Uuid id = token->id;
    store_->update(id, issuer.trimmed().toStdString(), account.trimmed().toStdString());
    return store_->lastChangeFailed() ? store_->lastErrorText() : QString();
}

QVariantMap TokenListModel::storedTexts(const QString& tokenId) const {
    const otp::AuthToken* token = tokenAt(rowOf(tokenId));
    if (!token)
        return {};
    return {{QStringLiteral("issuer"), toQString(token->issuer)}, {QStringLiteral("account"), toQString(token->account)}};
}

void TokenListModel::setClipboardClearInterval(int ms) {
    if (ms == clipboard_.clearInterval())
        return;
    clipboard_.setClearInterval(ms);
    emit clipboardClearIntervalChanged();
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
    clipboard_.copy(code);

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
