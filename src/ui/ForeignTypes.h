#pragma once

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

} // namespace kestrivane::ui
