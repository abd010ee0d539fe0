/*
 * Hides the token rows whose folded issuer and account both lack the folded query. A change in the
 * source runs refold, which rebuilds folded_ with one entry per source row; a change of query
 * replaces foldedQuery_; filterAcceptsRow compares the two. The table has to be current before the
 * base class tests a row, so the order of connections and calls in setSourceModel matters.
 */
#include "ui/TokenFilterModel.h"

#include "ui/TokenListModel.h"

namespace kestrivane::ui {

TokenFilterModel::TokenFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    // The store's order: nothing is sorted, rows only hidden.
    setDynamicSortFilter(false);
    const auto recount = [this] {
        if (count() != lastCount_) {
            lastCount_ = count();
            emit countChanged();
        }
    };
    connect(this, &QAbstractItemModel::rowsInserted, this, recount);
    connect(this, &QAbstractItemModel::rowsRemoved, this, recount);
    connect(this, &QAbstractItemModel::modelReset, this, recount);
    connect(this, &QAbstractItemModel::layoutChanged, this, recount);
}

QString TokenFilterModel::fold(const QString& text) {
    // Compatibility decomposition splits "é" into "e" and a combining mark, and "ﬁ" into "fi".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    // "Zürich" arrives here as "Zu", a combining mark and "rich"; dropping the mark and folding
    // case gives "zurich".
    for (const QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        folded.append(c);
    }
    return folded.toCaseFolded();
}

void TokenFilterModel::setSourceModel(QAbstractItemModel* source) {
    for (const auto& connection : sourceConnections_)
        disconnect(connection);
    sourceConnections_.clear();
    // Before the proxy hears of a change, so that filterAcceptsRow sees the new texts.
    if (source) {
        // Direct connections run in the order they were made, so these must precede the ones the
        // base class makes in its own setSourceModel.
        sourceConnections_ = {
        connect(source, &QAbstractItemModel::rowsInserted, this, &TokenFilterModel::refold),
        connect(source, &QAbstractItemModel::rowsRemoved, this, &TokenFilterModel::refold),
        connect(source, &QAbstractItemModel::modelReset, this, &TokenFilterModel::refold),
        connect(source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                    // An empty list means that any role may have changed. Updates of the code and
                    // countdown alone are passed over, since they leave the folded texts as they
                    // are.
                    if (roles.isEmpty() || roles.contains(TokenListModel::IssuerRole) ||
                        roles.contains(TokenListModel::AccountRole)) {
                        refold();
                        // With dynamic filtering off, the base class does not test rows again
                        // after a data change, so it is asked to here.
                        invalidateRowsFilter();
                    }
                }),
        };
    }
    QSortFilterProxyModel::setSourceModel(source);
    // refold reads sourceModel(), which gives the new source only after the base call. The reset
    // in that call may already have tested rows against the old table through recount, hence the
    // second filtering.
    refold();
    invalidateRowsFilter();
}

void TokenFilterModel::refold() {
    folded_.clear();
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return;
    const int rows = source->rowCount();
    folded_.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = source->index(row, 0);
        folded_.emplace_back(fold(index.data(TokenListModel::IssuerRole).toString()),
                             fold(index.data(TokenListModel::AccountRole).toString()));
    }
}

void TokenFilterModel::setQuery(const QString& query) {
    if (query == query_)
        return;
    query_ = query;
    const QString folded = fold(query.trimmed());
    // Typing a space after "cafe" changes the query but not its folded form, so the rows are left
    // alone and only queryChanged is sent.
    if (folded != foldedQuery_) {
        foldedQuery_ = folded;
        invalidateRowsFilter();
    }
    emit queryChanged();
}

bool TokenFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    if (foldedQuery_.isEmpty())
        return true;
    // A row that the table does not cover is shown rather than hidden.
    if (sourceRow < 0 || static_cast<std::size_t>(sourceRow) >= folded_.size())
        return true;
    const auto& [issuer, account] = folded_[static_cast<std::size_t>(sourceRow)];
    return issuer.contains(foldedQuery_) || account.contains(foldedQuery_);
}

QString TokenFilterModel::tokenIdAt(int row) const {
    return index(row, 0).data(TokenListModel::TokenIdRole).toString();
}

} // namespace kestrivane::ui
