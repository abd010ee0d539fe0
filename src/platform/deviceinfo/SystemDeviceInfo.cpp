/*
 * Host and product names are read from QSysInfo again on each call, while the version text is
 * fixed when the program is compiled.
 */
#include "platform/deviceinfo/DeviceInfo.h"

#include <QString>
#include <QSysInfo>

namespace kestrivane::platform {

std::string SystemDeviceInfo::deviceName() const {
    return QSysInfo::machineHostName().toStdString();
}

std::string SystemDeviceInfo::systemVersion() const {
    return QSysInfo::prettyProductName().toStdString();
}

std::string SystemDeviceInfo::appVersion() const {
    return KESTRIVANE_APP_VERSION;
}

} // namespace kestrivane::platform
