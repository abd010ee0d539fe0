/*
 * Passes the approval screen's scanner results and expiry times from QML to the broker's functions
 * and its store.
 */
#include "ui/BrokerApprovalActions.h"

#include "broker/BrokerAuthenticationStore.h"
#include "broker/ScannedCode.h"

namespace kestrivane::ui {

BrokerApprovalActions::BrokerApprovalActions(QObject* parent)
    : QObject(parent) {}

void BrokerApprovalActions::scanned(broker::BrokerAuthenticationStore* broker, const QString& text) const {
    // QML can pass a null store; the scan is then dropped.
    if (broker)
        broker::handleScannedCode(*broker, text.toStdString());
}

void BrokerApprovalActions::scannerFailed(broker::BrokerAuthenticationStore* broker,
                                          const QString& message) const {
    if (broker)
        broker->setError(message);
}

QString BrokerApprovalActions::expiry(const QVariant& expiresUnix) const {
    // toULongLong() yields 0 for a value that is not a number.
    return broker::expiryText(expiresUnix.toULongLong());
}

} // namespace kestrivane::ui
