/*
 * Checks two sources of device facts, one that reports the running system as QSysInfo describes it
 * and one that returns the strings it was built with.
 */
#include "platform/deviceinfo/DeviceInfo.h"

#include <QString>
#include <QSysInfo>
#include <gtest/gtest.h>

namespace kestrivane::platform {
namespace {

TEST(SystemDeviceInfo, ReportsThisMachine) {
    const SystemDeviceInfo info;
    EXPECT_EQ(info.deviceName(), QSysInfo::machineHostName().toStdString());
    // The comparison above would also pass if both names were empty.
    EXPECT_FALSE(info.deviceName().empty());
    EXPECT_EQ(info.systemVersion(), QSysInfo::prettyProductName().toStdString());
    EXPECT_FALSE(info.systemVersion().empty());
    EXPECT_EQ(info.appVersion(), KESTRIVANE_APP_VERSION);
}

TEST(FixedDeviceInfo, AnswersWhatItWasGiven) {
    const FixedDeviceInfo info("Kim's laptop", "Debian GNU/Linux 12 (bookworm)", "");
    // Reads through the base class, as code that knows just DeviceInfo would.
    const DeviceInfo& source = info;
    EXPECT_EQ(source.deviceName(), "Kim's laptop");
    EXPECT_EQ(source.systemVersion(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(source.appVersion(), "");
}

} // namespace
} // namespace kestrivane::platform
