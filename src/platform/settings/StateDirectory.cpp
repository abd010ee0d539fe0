/*
 * Works out the state directory afresh on each call, so a change to the environment variable takes
 * effect on the next one.
 */
#include "platform/settings/StateDirectory.h"

#include <QDir>
#include <QStandardPaths>

namespace kestrivane::platform {

QString stateDirectory() {
    const QString home = qEnvironmentVariable("KESTRIVANE_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(home);
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/kestrivane-authenticator"));
}

} // namespace kestrivane::platform
