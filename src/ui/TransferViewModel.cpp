/*
 * Turns the dialogs' import and export requests into one result that the view reads: an error, a
 * report, refusal lines and a password flag. An import asks needsPassword first whether a password
 * dialog is due, then importFile reads the file again, parses it and hands the batch to the store.
 * An export checks its inputs, builds the whole text in memory and writes the file last. Every
 * return from these methods follows a setResult call, which replaces the earlier result, so
 * library exceptions end as messages.
 */
#include "ui/TransferViewModel.h"

#include "common/SecureBytes.h"
#include "transfer/Aegis.h"
#include "transfer/ExportFile.h"
#include "transfer/ImportFile.h"
#include "transfer/ImportReport.h"
#include "transfer/TransferError.h"
#include "transfer/UriList.h"
#include "vault/VaultImport.h"

#include <string.h>

namespace kestrivane::ui {

namespace {

// A URL without the file scheme is used as its text, so a plain "/tmp/backup.json" still names
// that file.
std::filesystem::path pathOf(const QUrl& file) {
    return std::filesystem::path(file.isLocalFile() ? file.toLocalFile().toStdString()
                                                    : file.toString().toStdString());
}

QString describe(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Error*>(&failure))
        return QString::fromStdString(error->description());
    return QString::fromUtf8(failure.what());
}

// Borrows ImportReport's line format so that export refusals read like import refusals; the counts
// are zero because only the lines are wanted.
QStringList linesOf(const std::vector<transfer::Refusal>& refusals) {
    QStringList lines;
    for (const std::string& line : transfer::ImportReport{0, 0, refusals}.refusalLines())
        lines << QString::fromStdString(line);
    return lines;
}

SecureBytes utf8(const QString& text) {
    QByteArray bytes = text.toUtf8();
    SecureBytes secure(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // explicit_bzero is used because a compiler may drop a memset on a buffer that is about to be
    // destroyed. Only this UTF-8 copy is wiped; the caller's QString keeps its text.
    explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return secure;
}

} // namespace

TransferViewModel::TransferViewModel(QObject* parent)
    : QObject(parent) {}

void TransferViewModel::setStore(vault::TokenStore* store) {
    if (store == store_)
        return;
    store_ = store;
    emit storeChanged();
}

QStringList TransferViewModel::exportFormats() const {
    return {QStringLiteral("Aegis vault, encrypted"), QStringLiteral("Aegis vault, not encrypted"),
            QStringLiteral("otpauth URIs, not encrypted")};
}

// Anything but AegisEncrypted gets the warning, even a number outside the enum.
QString TransferViewModel::warning(int format) {
    if (isEncrypted(format))
        return {};
    return QStringLiteral("This backup is not encrypted: anyone who can read the file can make every code of "
                          "these tokens. Keep it where only you can read it.");
}

// Clears passwordRejected_ as well, so a caller that wants the flag set must set it after this
// call and emit resultChanged again.
void TransferViewModel::setResult(QString error, QString report, QStringList refusals) {
    passwordRejected_ = false;
    error_ = std::move(error);
    report_ = std::move(report);
    refusals_ = std::move(refusals);
    emit resultChanged();
}

bool TransferViewModel::needsPassword(const QUrl& file) {
    try {
        const std::string bytes = transfer::readFileToImport(pathOf(file));
        const bool encrypted = transfer::isEncrypted(transfer::detectFormat(bytes));
        setResult({}, {}, {}); // a new import begins
        return encrypted;
    } catch (const std::exception& failure) {
        setResult(describe(failure), {}, {});
        return false;
    }
}

bool TransferViewModel::importFile(const QUrl& file, const QString& password) {
    // store_ is a QPointer, so it also reads as null once the store object has been destroyed.
    if (!store_) {
        setResult(QStringLiteral("There is no vault to import into."), {}, {});
        return false;
    }
    try {
        std::string bytes = transfer::readFileToImport(pathOf(file));
        // Runs only if the reader asks for a password. Throwing passwordNeeded for an empty one
        // leads to the handler below, which makes the dialog ask again.
        const transfer::PasswordSource source = [&]() {
            if (password.isEmpty())
                throw transfer::TransferError(transfer::TransferError::Case::passwordNeeded);
            return utf8(password);
        };
        transfer::ImportBatch batch = transfer::readImportFile(bytes, source);
        explicit_bzero(bytes.data(), bytes.size());
        const vault::VaultImportResult result = vault::importIntoVault(*store_, std::move(batch));
        setResult({}, QString::fromStdString(result.report.summary()), linesOf(result.report.refused));
        return true;
    } catch (const transfer::TransferError& failure) {
        setResult(describe(failure), {}, {});
        // Only these two cases can be cured by another password; other transfer errors leave the
        // flag false.
        if (failure.errorCase() == transfer::TransferError::Case::wrongPassword ||
            failure.errorCase() == transfer::TransferError::Case::passwordNeeded) {
            passwordRejected_ = true;
            emit resultChanged();
        }
        return false;
    } catch (const std::exception& failure) {
        setResult(describe(failure), {}, {});
        return false;
    }
}

bool TransferViewModel::exportBackup(int format, const QUrl& file, const QString& password,
                                     const QString& again, bool replace) {
    if (!store_ || store_->tokens().empty()) {
        setResult(QStringLiteral("The vault holds no token: there is nothing to export."), {}, {});
        return false;
    }
    // The format arrives as a plain int, so values outside the enum, such as -1, have to be
    // stopped before the branches below.
    if (format < AegisEncrypted || format > OtpauthUris) {
        setResult(QStringLiteral("Choose a format for the backup."), {}, {});
        return false;
    }
    if (isEncrypted(format) && password.isEmpty()) {
        setResult(QStringLiteral("Enter a password for the backup."), {}, {});
        return false;
    }
    if (isEncrypted(format) && password != again) {
        setResult(QStringLiteral("The two passwords differ; nothing was written."), {}, {});
        return false;
    }
    try {
        const std::vector<otp::AuthToken>& tokens = store_->tokens();
        std::string text;
        std::vector<transfer::Refusal> refusals;
        if (format == OtpauthUris) {
            text = transfer::writeUriList(tokens);
        } else {
            // For the plain Aegis format the password is converted too, but the writer gets a null
            // pointer instead of it.
            const SecureBytes secret = utf8(password);
            transfer::AegisExport vault =
                transfer::writeAegisVault(tokens, format == AegisEncrypted ? &secret : nullptr);
            text = std::move(vault.text) + "\n";
            refusals = std::move(vault.refusals);
        }
        transfer::writePrivateFile(pathOf(file), text, replace);
        explicit_bzero(text.data(), text.size());
        // Each refusal stands for one token left out: 5 tokens with 1 refusal report "4 of 5
        // tokens exported." The URI format adds no refusals here, so it reports all of them.
        const std::size_t written = tokens.size() - refusals.size();
        setResult({}, QStringLiteral("%1 of %2 tokens exported.").arg(written).arg(tokens.size()),
                  linesOf(refusals));
        return true;
    } catch (const std::exception& failure) {
        setResult(describe(failure), {}, {});
        return false;
    }
}

} // namespace kestrivane::ui
