#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace kestrivane::app {

// The reverse-DNS id of the app: its well-known name on the session bus, the name of its desktop
// file and its icon. The object path is the id with "." turned into "/", as desktop launchers
// expect for org.freedesktop.Application.
QString applicationId();
QString applicationObjectPath();

// The running app's org.freedesktop.Application on the session bus, through which a later
// launch, the desktop's launcher or `gio launch` hand it links or raise its window.
class ApplicationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    struct Handlers {
        // Raise the window; with the launcher's activation token when it passed one.
        std::function<void(const QString& activationToken)> activate;
        std::function<void(const QString& url)> openUrl; // one URL opened into the app
    };
    explicit ApplicationService(Handlers handlers, QObject* parent = nullptr);

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    // Each URI in order, then the window is raised.
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    // The app declares no actions: every name is refused with InvalidArgs.
    Q_SCRIPTABLE void ActivateAction(const QString& actionName, const QVariantList& parameter,
                                     const QVariantMap& platformData);

private:
    Handlers handlers_;
};

} // namespace kestrivane::app
