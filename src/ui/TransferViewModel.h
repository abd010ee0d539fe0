#pragma once

#include "vault/TokenStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kestrivane::ui {

// What the Codes tab's "Import…" and "Export backup…" entries do: read another authenticator's
// export or a text of URIs into the vault as one change, and write a backup of the vault. The
// rules are the transfer library's and importIntoVault, which the command line uses too; this
// only turns their results into texts for the dialogs.
class TransferViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrivane::vault::TokenStore* store READ store WRITE setStore NOTIFY storeChanged)
    // The latest failure's message, empty after a success.
    Q_PROPERTY(QString error READ error NOTIFY resultChanged)
    // "3 imported, 1 already in the vault, 2 refused", or what an export wrote.
    Q_PROPERTY(QString report READ report NOTIFY resultChanged)
    // One line per refused entry (import) or token that was left out (export).
    Q_PROPERTY(QStringList refusals READ refusals NOTIFY resultChanged)
    Q_PROPERTY(QStringList exportFormats READ exportFormats CONSTANT)
    // The latest import failed on the password (wrong, or the data changed): ask it again.
    Q_PROPERTY(bool passwordRejected READ passwordRejected NOTIFY resultChanged)

public:
    // The order of exportFormats.
    enum ExportFormat { AegisEncrypted, AegisPlain, OtpauthUris };
    Q_ENUM(ExportFormat)

    explicit TransferViewModel(QObject* parent = nullptr);

    vault::TokenStore* store() const { return store_; }
    void setStore(vault::TokenStore* store);
    QString error() const { return error_; }
    QString report() const { return report_; }
    QStringList refusals() const { return refusals_; }
    QStringList exportFormats() const;
    bool passwordRejected() const { return passwordRejected_; }

    // Whether the file is encrypted, so that the password dialog comes first; clears the result of
    // an earlier import. False, with the error set, when it cannot be read or is no format that
    // imports.
    Q_INVOKABLE bool needsPassword(const QUrl& file);
    // Imports the file (with the password when it is encrypted). True when it was read and its new
    // tokens saved, whatever was refused; false with the error set, and nothing imported.
    Q_INVOKABLE bool importFile(const QUrl& file, const QString& password = {});

    Q_INVOKABLE static bool isEncrypted(int format) { return format == AegisEncrypted; }
    // The warning an unencrypted format carries, or an empty text.
    Q_INVOKABLE static QString warning(int format);
    // Writes the vault's tokens in the format as the file, mode 0600. An existing file is replaced
    // only when `replace` is set (the file dialog has asked). An encrypted format needs the same
    // non-empty password twice.
    Q_INVOKABLE bool exportBackup(int format, const QUrl& file, const QString& password, const QString& again,
                                  bool replace = false);

signals:
    void storeChanged();
    void resultChanged();

private:
    void setResult(QString error, QString report, QStringList refusals);

    QPointer<vault::TokenStore> store_;
    QString error_;
    QString report_;
    QStringList refusals_;
    bool passwordRejected_ = false;
};

} // namespace kestrivane::ui
