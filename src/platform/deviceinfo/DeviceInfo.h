#pragma once

#include <string>
#include <utility>

namespace kestrivane::platform {

// The device facts an enrolment sends to the broker, as plain texts.
class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;
    // The device's user-visible name.
    virtual std::string deviceName() const = 0;
    // The operating system's version text.
    virtual std::string systemVersion() const = 0;
    // The app's short version ("0.1.0"); empty when unknown.
    virtual std::string appVersion() const = 0;
};

// This machine: its host name, QSysInfo::prettyProductName() and the version the build was made as.
class SystemDeviceInfo final : public DeviceInfo {
public:
    std::string deviceName() const override;
    std::string systemVersion() const override;
    std::string appVersion() const override;
};

// Fixed answers, for tests.
class FixedDeviceInfo final : public DeviceInfo {
public:
    FixedDeviceInfo(std::string deviceName, std::string systemVersion, std::string appVersion)
        : deviceName_(std::move(deviceName))
        , systemVersion_(std::move(systemVersion))
        , appVersion_(std::move(appVersion)) {}
    std::string deviceName() const override { return deviceName_; }
    std::string systemVersion() const override { return systemVersion_; }
    std::string appVersion() const override { return appVersion_; }

private:
    std::string deviceName_;
    std::string systemVersion_;
    std::string appVersion_;
};

} // namespace kestrivane::platform
