/*
 * Holds what is typed into the add-token form and submits it through vault::AddTokenForm, which
 * judges the input and adds the token. Setters first bring numbers into range and then signal only
 * a real change, so a binding that writes a value back does not loop. Each attempted import or
 * save, and each scanner failure, ends in conclude(), which emits finished() or records the error.
 * The store must be set beforehand: without it, importing and saving return false with no message.
 */
#include "ui/AddTokenViewModel.h"

#include "vault/ScannedTokenText.h"
#include "vault/TokenStore.h"

#include <algorithm>

namespace kestrivane::ui {

AddTokenViewModel::AddTokenViewModel(QObject* parent) : QObject(parent) {}

// store_ is a QPointer and turns null if the store is destroyed, so the null checks before
// importing and saving cover that case too.
void AddTokenViewModel::setStore(vault::TokenStore* store) {
    if (store == store_)
        return;
    store_ = store;
    emit storeChanged();
}

namespace {
// True when the text changed, so the caller emits its signal.
bool assign(QString& member, const QString& text) {
    if (text == member)
        return false;
    member = text;
    return true;
}
} // namespace

void AddTokenViewModel::setImportURI(const QString& text) {
    if (assign(importURI_, text))
        emit importURIChanged();
}
void AddTokenViewModel::setIssuer(const QString& text) {
    if (assign(issuer_, text))
        emit issuerChanged();
}
void AddTokenViewModel::setAccount(const QString& text) {
    if (assign(account_, text))
        emit accountChanged();
}
void AddTokenViewModel::setSecret(const QString& text) {
    if (assign(secret_, text))
        emit secretChanged();
}

void AddTokenViewModel::setAlgorithm(int index) {
    // Clamping keeps algorithm_ a valid index, which entry() relies on when it reads allAlgorithms
    // unchecked. An index of -1, as from a list with no selection, becomes 0.
    index = std::clamp(index, 0, static_cast<int>(otp::allAlgorithms.size()) - 1);
    if (index == algorithm_)
        return;
    algorithm_ = index;
    emit algorithmChanged();
}

QStringList AddTokenViewModel::algorithmNames() const {
    QStringList names;
    for (const auto algorithm : otp::allAlgorithms) {
        const auto raw = otp::rawValue(algorithm);
        // The length is passed along, so the name need not end in a null character.
        names << QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    }
    return names;
}

void AddTokenViewModel::setDigits(int digits) {
    digits = std::clamp(digits, minDigits(), maxDigits());
    if (digits == digits_)
        return;
    digits_ = digits;
    emit digitsChanged();
}

void AddTokenViewModel::setPeriod(int period) {
    // Keeps the period on the stepper's grid of 15, 20, … 90.
    period = std::clamp(period, minPeriod(), maxPeriod());
    // Integer division rounds down to the grid: 44 gives 15 + 29 / 5 * 5 = 40. Clamping first
    // keeps the difference from going negative.
    period = minPeriod() + (period - minPeriod()) / periodStep() * periodStep();
    if (period == period_)
        return;
    period_ = period;
    emit periodChanged();
}

bool AddTokenViewModel::canImport() const {
    return vault::AddTokenForm::canImport(importURI_.toStdString());
}

// The property is notified by secretChanged alone. If the rule comes to depend on another field,
// that field's signal must refresh the button too.
bool AddTokenViewModel::canSave() const {
    return vault::AddTokenForm::canSave(entry());
}

vault::ManualTokenEntry AddTokenViewModel::entry() const {
    vault::ManualTokenEntry e;
    e.issuer = issuer_.toStdString();
    e.account = account_.toStdString();
    e.secret = secret_.toStdString();
    e.algorithm = otp::allAlgorithms[static_cast<std::size_t>(algorithm_)];
    e.digits = digits_;
    e.period = period_;
    return e;
}

bool AddTokenViewModel::importFromURI() {
    // Checked again here because QML can call this whatever the state of the button.
    if (!store_ || !canImport())
        return false;
    vault::AddTokenForm form(*store_);
    return conclude(form.importFromURI(importURI_.toStdString()));
}

bool AddTokenViewModel::saveManual() {
    if (!store_ || !canSave())
        return false;
    vault::AddTokenForm form(*store_);
    return conclude(form.saveManual(entry()));
}

bool AddTokenViewModel::importScannedText(const QString& text) {
    // Refused before the URI field is touched, so what was typed there survives a scan of some
    // other code. An accepted link stays in the field even if its import then fails.
    if (!vault::isOtpauthLink(text.toStdString())) {
        vault::AddTokenForm::Outcome refused;
        refused.error = std::string(vault::notAnOtpauthLinkMessage);
        return conclude(refused);
    }
    setImportURI(text);
    return importFromURI();
}

void AddTokenViewModel::reportScanFailure(const QString& message) {
    vault::AddTokenForm::Outcome failed;
    failed.error = message.toStdString();
    conclude(failed);
}

bool AddTokenViewModel::conclude(const vault::AddTokenForm::Outcome& outcome) {
    if (outcome.added) {
        emit finished();
        return true;
    }
    const QString message = QString::fromStdString(outcome.error.value_or(std::string()));
    // A null error_ means no failure yet, and hasError() depends on that. Qt treats null and empty
    // strings as equal, so without the second test a first failure with an empty message would go
    // unnoticed.
    if (message != error_ || error_.isNull()) {
        error_ = message;
        emit errorChanged();
    }
    return false;
}

} // namespace kestrivane::ui
