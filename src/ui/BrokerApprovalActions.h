#pragma once

#include "broker/BrokerAuthenticationStore.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace kestrivane::ui {

// What the approval screen does beyond reading the broker store: the outcome of its scanner and
// the expiry text of the challenge under review. Stateless: the store holds everything shown.
class BrokerApprovalActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit BrokerApprovalActions(QObject* parent = nullptr);

    // A scanned code: a URI reference is handed to the store's link handling, anything else is
    // reported as not a Kestrivane link.
    Q_INVOKABLE void scanned(kestrivane::broker::BrokerAuthenticationStore* broker,
                             const QString& text) const;
    // A scanner failure: its message, verbatim, becomes the store's error.
    Q_INVOKABLE void scannerFailed(kestrivane::broker::BrokerAuthenticationStore* broker,
                                   const QString& message) const;
    // The review's "Expires" value for a challenge's expiresUnix.
    Q_INVOKABLE QString expiry(const QVariant& expiresUnix) const;
};

} // namespace kestrivane::ui
