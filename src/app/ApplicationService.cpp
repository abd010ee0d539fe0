/*
 * Passes D-Bus calls on to the handlers given at construction, either of which may be unset, and
 * derives the object path from the application id.
 */
#include "app/ApplicationService.h"

#include <QDBusConnection>
#include <QDBusError>

#ifndef KESTRIVANE_APPLICATION_ID
#error "KESTRIVANE_APPLICATION_ID must be defined by the build"
#endif

namespace kestrivane::app {

QString applicationId() {
    return QStringLiteral(KESTRIVANE_APPLICATION_ID);
}

QString applicationObjectPath() {
    // D-Bus path elements allow only letters, digits and underscores, so a hyphen must go too:
    // "org.example.My-App" gives "/org/example/My_App".
    return QLatin1Char('/') + applicationId()
                                  .replace(QLatin1Char('.'), QLatin1Char('/'))
                                  .replace(QLatin1Char('-'), QLatin1Char('_'));
}

ApplicationService::ApplicationService(Handlers handlers, QObject* parent)
    : QObject(parent)
    , handlers_(std::move(handlers)) {}

namespace {

QString activationToken(const QVariantMap& platformData) {
    // A missing key yields an empty string, so the handler is still called.
    return platformData.value(QStringLiteral("activation-token")).toString();
}

} // namespace

void ApplicationService::Activate(const QVariantMap& platformData) {
    if (handlers_.activate)
        handlers_.activate(activationToken(platformData));
}

void ApplicationService::Open(const QStringList& uris, const QVariantMap& platformData) {
    if (handlers_.openUrl)
        for (const QString& uri : uris)
            handlers_.openUrl(uri);
    // Runs once after all the links, even when the list is empty or openUrl is unset.
    if (handlers_.activate)
        handlers_.activate(activationToken(platformData));
}

void ApplicationService::ActivateAction(const QString& actionName, const QVariantList&, const QVariantMap&) {
    // An error reply needs a D-Bus message to answer; a direct C++ call has none and does nothing.
    if (calledFromDBus())
        sendErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("Kestrivane Authenticator has no action named \"%1\".").arg(actionName));
}

} // namespace kestrivane::app
