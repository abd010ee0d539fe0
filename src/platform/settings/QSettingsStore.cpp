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
    const QString name = toQString(key);
    const QVariant before = settings_->value(name);
    settings_->setValue(name, toQString(value));
    flush(name, before);
}

void QSettingsStore::remove(std::string_view key) {
    const QString name = toQString(key);
    const QVariant before = settings_->value(name);
    settings_->remove(name);
    flush(name, before);
}

void QSettingsStore::flush(const QString& key, const QVariant& before) {
    const QFileInfo file(settings_->fileName());
    QDir().mkpath(file.absolutePath());
    settings_->sync();
    const auto status = settings_->status();
    if (status == QSettings::NoError)
        return;
    // The change did not reach the file. QSettings would go on serving it (and retry it with
    // every later write), so it is taken back: readers see what the file holds.
    if (before.isValid())
        settings_->setValue(key, before);
    else
        settings_->remove(key);
    settings_->sync();
    // QSettings keeps its first error for the life of the object: a new one lets later writes
    // succeed once the disk takes them again.
    const QString path = settings_->fileName();
    settings_.reset();
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    throw SettingsError(settingsErrorDomain, status, "The settings could not be saved.");
}

} // namespace kestrivane::platform
