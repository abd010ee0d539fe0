#pragma once

#include "common/Error.h"
#include "platform/settings/Settings.h"

#include <QSettings>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

namespace kestrivane::platform {

inline constexpr const char* settingsErrorDomain = "KestrivaneSettings";

// The settings file could not be read or written. A write that did not reach the disk is
// reported, never taken for done.
class SettingsError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// Settings in an INI file, "settings.ini" in the state directory by default. Every write is
// flushed to the file before it returns; every read first picks up changes made by another
// process (the app and the command line share the file).
class QSettingsStore final : public Settings {
public:
    QSettingsStore();                                 // stateDirectory() + "/settings.ini"
    explicit QSettingsStore(const QString& filePath); // throws SettingsError if the file cannot be read
    ~QSettingsStore() override;

    std::optional<std::string> string(std::string_view key) const override; // throws SettingsError
    void setString(std::string_view key, std::string_view value) override;  // throws SettingsError
    void remove(std::string_view key) override;                             // throws SettingsError
    // One rewrite of the file: written aside, read back, then renamed over it. Throws
    // SettingsError, and then the file is as it was.
    void apply(std::span<const SettingChange> changes) override;
    // An flock(2) on "enrolment.lock" next to the settings file: the system lets it go when the
    // holder ends, even when it is killed.
    std::unique_ptr<SettingsLock> tryLock() override; // throws SettingsError

    QString filePath() const;

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace kestrivane::platform
