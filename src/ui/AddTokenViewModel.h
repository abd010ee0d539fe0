#pragma once

#include "vault/AddTokenForm.h"
#include "vault/TokenStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kestrivane::ui {

// The add-token sheet's state: the fields as typed, the enablement of its two buttons and the
// message of the latest failure. The rules themselves are the vault's AddTokenForm, which the
// command line uses too. A new instance is made each time the sheet opens.
class AddTokenViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrivane::vault::TokenStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString importURI READ importURI WRITE setImportURI NOTIFY importURIChanged)
    Q_PROPERTY(QString issuer READ issuer WRITE setIssuer NOTIFY issuerChanged)
    Q_PROPERTY(QString account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(QString secret READ secret WRITE setSecret NOTIFY secretChanged)
    // Index into algorithmNames: 0 SHA1, 1 SHA256, 2 SHA512.
    Q_PROPERTY(int algorithm READ algorithm WRITE setAlgorithm NOTIFY algorithmChanged)
    Q_PROPERTY(QStringList algorithmNames READ algorithmNames CONSTANT)
    Q_PROPERTY(int digits READ digits WRITE setDigits NOTIFY digitsChanged)
    Q_PROPERTY(int period READ period WRITE setPeriod NOTIFY periodChanged)
    Q_PROPERTY(int minDigits READ minDigits CONSTANT)
    Q_PROPERTY(int maxDigits READ maxDigits CONSTANT)
    Q_PROPERTY(int minPeriod READ minPeriod CONSTANT)
    Q_PROPERTY(int maxPeriod READ maxPeriod CONSTANT)
    Q_PROPERTY(int periodStep READ periodStep CONSTANT)
    Q_PROPERTY(bool canImport READ canImport NOTIFY importURIChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY secretChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)

public:
    explicit AddTokenViewModel(QObject* parent = nullptr);

    vault::TokenStore* store() const { return store_; }
    void setStore(vault::TokenStore* store);

    QString importURI() const { return importURI_; }
    void setImportURI(const QString& text);
    QString issuer() const { return issuer_; }
    void setIssuer(const QString& text);
    QString account() const { return account_; }
    void setAccount(const QString& text);
    QString secret() const { return secret_; }
    void setSecret(const QString& text);
    int algorithm() const { return algorithm_; }
    void setAlgorithm(int index);
    QStringList algorithmNames() const;
    int digits() const { return digits_; }
    void setDigits(int digits);
    int period() const { return period_; }
    void setPeriod(int period);

    static constexpr int minDigits() { return 6; }
    static constexpr int maxDigits() { return 8; }
    static constexpr int minPeriod() { return 15; }
    static constexpr int maxPeriod() { return 90; }
    static constexpr int periodStep() { return 5; }

    bool canImport() const;
    bool canSave() const;
    QString error() const { return error_; }
    bool hasError() const { return !error_.isNull(); }

    // Each adds a token that has proved it makes a code and emits finished(); on failure it keeps
    // the form as it is and shows the message. A failure never clears an earlier message first:
    // the latest failure replaces it, a success closes the form.
    Q_INVOKABLE bool importFromURI();
    Q_INVOKABLE bool saveManual();
    // The text of a QR code scanned for this form: an otpauth:// link fills the URI field and is
    // imported exactly as "Import URI" does; any other text is refused with its own message.
    Q_INVOKABLE bool importScannedText(const QString& text);
    // The scanner could not be used: its message, in the form's error section.
    Q_INVOKABLE void reportScanFailure(const QString& message);

signals:
    void storeChanged();
    void importURIChanged();
    void issuerChanged();
    void accountChanged();
    void secretChanged();
    void algorithmChanged();
    void digitsChanged();
    void periodChanged();
    void errorChanged();
    // The token was added: the sheet closes.
    void finished();

private:
    vault::ManualTokenEntry entry() const;
    bool conclude(const vault::AddTokenForm::Outcome& outcome);

    QPointer<vault::TokenStore> store_;
    QString importURI_;
    QString issuer_;
    QString account_;
    QString secret_;
    int algorithm_ = 0;
    int digits_ = 6;
    int period_ = 30;
    QString error_;
};

} // namespace kestrivane::ui
