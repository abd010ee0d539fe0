#pragma once

#include <QSortFilterProxyModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace kestrivane::ui {

// The codes list narrowed to the tokens whose issuer or account contains the query anywhere,
// ignoring case and accents ("cafe" finds "Café", "ZURICH" finds "Zürich"). The order stays
// the store's. An empty query lets every token through.
//
// The folded texts are worked out once per change of the list, not per keystroke, so that a
// keystroke over a long list costs a substring test per token.
class TokenFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit TokenFilterModel(QObject* parent = nullptr);

    // Lower case without accents, marks or compatibility forms: the form both sides are
    // compared in.
    static QString fold(const QString& text);

    QString query() const { return query_; }
    void setQuery(const QString& query);
    int count() const { return rowCount(); }

    // The token id at a row of this model, or an empty string.
    Q_INVOKABLE QString tokenIdAt(int row) const;

    void setSourceModel(QAbstractItemModel* source) override;

signals:
    void queryChanged();
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    void refold();

    QString query_;
    QString foldedQuery_;
    // Per source row: the folded issuer and account.
    std::vector<std::pair<QString, QString>> folded_;
    int lastCount_ = 0;
    QList<QMetaObject::Connection> sourceConnections_;
};

} // namespace kestrivane::ui
