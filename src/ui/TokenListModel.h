#pragma once

#include "otp/AuthToken.h"
#include "ui/SecretClipboard.h"
#include "ui/TokenPresentation.h"

#include "vault/TokenStore.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace kestrivane::ui {

// The codes list: one row per token of the store, in the store's order, keyed by token id so
// that a row keeps its identity (and its delegate) while others are added or removed.
//
// Codes are computed lazily in data(): a tick only announces that the code roles changed, and
// the view asks again for the rows it has delegates for. Rows scrolled out of view cost nothing.
// Within one moment a row's presentation is computed once however many roles ask for it.
class TokenListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrivane::vault::TokenStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(double now READ now WRITE setNow NOTIFY nowChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // How long a row shows "Copied" after a copy, in milliseconds.
    Q_PROPERTY(int copyConfirmationInterval READ copyConfirmationInterval WRITE setCopyConfirmationInterval NOTIFY
                   copyConfirmationIntervalChanged)
    // How long a copied code stays on the clipboard, in milliseconds; 0 keeps it. Starts from
    // KESTRIVANE_CLIPBOARD_CLEAR_SECONDS, 30 seconds by default.
    Q_PROPERTY(int clipboardClearInterval READ clipboardClearInterval WRITE setClipboardClearInterval NOTIFY
                   clipboardClearIntervalChanged)
    // The display issuer of the token removed last while it can still be put back, else empty.
    Q_PROPERTY(QString removedIssuer READ removedIssuer NOTIFY removedChanged)
    Q_PROPERTY(bool canUndoRemove READ canUndoRemove NOTIFY removedChanged)

public:
    enum Role {
        TokenIdRole = Qt::UserRole + 1,
        IssuerRole,
        AccountRole,
        CounterBasedRole,
        CodeRole,
        DisplayCodeRole,
        CodeFailedRole,
        SecondsRemainingRole,
        UrgentRole,
        CopiedRole,
    };
    Q_ENUM(Role)

    explicit TokenListModel(QObject* parent = nullptr);
    ~TokenListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    vault::TokenStore* store() const { return store_; }
    void setStore(vault::TokenStore* store);
    double now() const { return now_; }
    void setNow(double now);
    int count() const { return static_cast<int>(ids_.size()); }
    int copyConfirmationInterval() const { return copyConfirmationInterval_; }
    void setCopyConfirmationInterval(int ms);
    int clipboardClearInterval() const { return clipboard_.clearInterval(); }
    void setClipboardClearInterval(int ms);
    QString removedIssuer() const;
    bool canUndoRemove() const { return removed_.has_value(); }

    // Row of the token with that id, or -1.
    Q_INVOKABLE int rowOf(const QString& tokenId) const;
    // Deletes the token from the store, without confirmation; until forgetRemoved() or the next
    // removal, undoRemove() puts it back where it was, counter and all.
    Q_INVOKABLE void remove(const QString& tokenId);
    // Returns the row the token is back at, or -1 when there was nothing to put back or the
    // store kept it out.
    Q_INVOKABLE int undoRemove();
    Q_INVOKABLE void forgetRemoved();
    // Sets a token's issuer and account. Returns the store's message when it could not save the
    // change (the token then keeps its texts), else an empty string.
    Q_INVOKABLE QString edit(const QString& tokenId, const QString& issuer, const QString& account);
    // The issuer and account as stored (empty rather than "Token" and "Account"), for editing.
    Q_INVOKABLE QVariantMap storedTexts(const QString& tokenId) const;
    // Advances a counter-based token; the store saves it and the row shows the next code.
    Q_INVOKABLE void next(const QString& tokenId);
    // Puts the row's code (digits without the grouping space, or the placeholder) on the
    // clipboard and shows the confirmation. Each copy schedules its own end of the confirmation;
    // the first to run ends it. Returns the text copied.
    Q_INVOKABLE QString copyCode(const QString& tokenId);

signals:
    void storeChanged();
    void nowChanged();
    void countChanged();
    void copyConfirmationIntervalChanged();
    void clipboardClearIntervalChanged();
    void removedChanged();

private:
    struct Cached {
        bool valid = false;
        TokenPresentation presentation;
    };

    void sync();
    const otp::AuthToken* tokenAt(int row) const;
    const TokenPresentation& presentationAt(int row) const;
    void invalidateCodes();
    void endCopied(const QString& tokenId);

    QPointer<vault::TokenStore> store_;
    double now_;
    int copyConfirmationInterval_ = 1500;
    std::vector<otp::Uuid> ids_;     // the identity of each row, as last seen in the store
    mutable std::vector<Cached> cache_; // parallel to ids_, valid for now_ only
    QSet<QString> copied_;
    SecretClipboard clipboard_;
    struct Removed {
        otp::AuthToken token;
        std::size_t position;
    };
    std::optional<Removed> removed_;
};

} // namespace kestrivane::ui
