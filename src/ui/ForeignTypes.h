#pragma once

#include "broker/BrokerAuthenticationStore.h"
#include "vault/TokenStore.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace kestrivane::ui {

// The token store, as a type the screens can name in their properties. The app makes the one
// instance; QML never creates one.
struct TokenStoreForeign {
    Q_GADGET
    QML_FOREIGN(kestrivane::vault::TokenStore)
    QML_NAMED_ELEMENT(TokenStore)
    QML_UNCREATABLE("The app creates the one token store.")
};

// The broker store, likewise: made once by the app and handed to the "Sign in" tab.
struct BrokerAuthenticationStoreForeign {
    Q_GADGET
    QML_FOREIGN(kestrivane::broker::BrokerAuthenticationStore)
    QML_NAMED_ELEMENT(BrokerAuthenticationStore)
    QML_UNCREATABLE("The app creates the one broker store.")
};

} // namespace kestrivane::ui
