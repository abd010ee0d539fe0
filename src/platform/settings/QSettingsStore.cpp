#include "platform/settings/QSettingsStore.h"

#include "platform/settings/StateDirectory.h"

#include <QDir>
#include <QFileInfo>

namespace kestrivane::platform {
namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::unique_ptr<QSettings> open(const QString& filePath) {
    auto settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    if (settings->status() != QSettings::NoError)
        throw SettingsError(settingsErrorDomain, settings->status(), "The settings file could not be read.");
    return settings;
}

} // namespace

QSettingsStore::QSettingsStore()
    : QSettingsStore(stateDirectory() + QStringLiteral("/settings.ini")) {}

QSettingsStore::QSettingsStore(const QString& filePath)
    : settings_(open(filePath)) {}

QSettingsStore::~QSettingsStore() = default;

QString QSettingsStore::filePath() const {
    return settings_->fileName();
}

std::optional<std::string> QSettingsStore::string(std::string_view key) const {
    // Re-reads the file when another process changed it since the last look.
    settings_->sync();
    if (settings_->status() == QSettings::FormatError)
        throw SettingsError(settingsErrorDomain, settings_->status(), "The settings file could not be read.");
    const QVariant value = settings_->value(toQString(key));
    // Only a text value is a setting; a list or binary value written by hand into the file is not.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().toStdString();
}

void QSettingsStore::setString(std::string_view key, std::string_view value) {
    settings_->setValue(toQString(key), toQString(value));
    flush();
}

void QSettingsStore::remove(std::string_view key) {
    settings_->remove(toQString(key));
    flush();
}

void QSettingsStore::flush() {
    const QFileInfo file(settings_->fileName());
    QDir().mkpath(file.absolutePath());
    settings_->sync();
    if (settings_->status() != QSettings::NoError) {
        const auto status = settings_->status();
        // QSettings keeps the first error for the life of the object and still holds the change
        // that did not reach the disk: start again from what the file holds.
        const QString path = settings_->fileName();
        settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
        throw SettingsError(settingsErrorDomain, status, "The settings could not be saved.");
    }
}

} // namespace kestrivane::platform
