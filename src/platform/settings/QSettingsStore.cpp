#include "platform/settings/QSettingsStore.h"

#include "platform/settings/StateDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
    const SettingChange change{std::string(key), std::string(value)};
    apply(std::span(&change, 1));
}

void QSettingsStore::remove(std::string_view key) {
    const SettingChange change{std::string(key), std::nullopt};
    apply(std::span(&change, 1));
}

void QSettingsStore::apply(std::span<const SettingChange> changes) {
    // Changes are made on top of what the file holds now, and written out together: QSettings
    // writes the whole file aside and renames it over the old one (its atomic sync), so the file
    // holds either all of the batch or none of it.
    settings_->sync();
    if (settings_->status() == QSettings::FormatError)
        throw SettingsError(settingsErrorDomain, settings_->status(), "The settings file could not be read.");
    std::vector<std::pair<QString, QVariant>> before;
    before.reserve(changes.size());
    for (const SettingChange& change : changes) {
        const QString name = toQString(change.key);
        before.emplace_back(name, settings_->value(name));
        if (change.value)
            settings_->setValue(name, toQString(*change.value));
        else
            settings_->remove(name);
    }
    flush(before);
}

std::unique_ptr<SettingsLock> QSettingsStore::tryLock() {
    struct Hold final : SettingsLock {
        int fd;
        explicit Hold(int held)
            : fd(held) {}
        ~Hold() override { ::close(fd); } // closing the last descriptor lets the lock go
    };
    const QFileInfo file(settings_->fileName());
    QDir().mkpath(file.absolutePath());
    const QByteArray path = QFile::encodeName(file.absolutePath() + QStringLiteral("/enrolment.lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw SettingsError(settingsErrorDomain, errno, "The enrolment lock " + path.toStdString() +
                                                            " could not be opened: " + std::strerror(errno) + ".");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        throw SettingsError(settingsErrorDomain, error, "The enrolment lock " + path.toStdString() +
                                                            " could not be taken: " + std::strerror(error) + ".");
    }
    return std::make_unique<Hold>(fd);
}

void QSettingsStore::flush(const std::vector<std::pair<QString, QVariant>>& before) {
    const QFileInfo file(settings_->fileName());
    QDir().mkpath(file.absolutePath());
    settings_->sync();
    const auto status = settings_->status();
    if (status == QSettings::NoError)
        return;
    // The change did not reach the file. QSettings would go on serving it (and retry it with
    // every later write), so it is taken back: readers see what the file holds.
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        if (it->second.isValid())
            settings_->setValue(it->first, it->second);
        else
            settings_->remove(it->first);
    }
    settings_->sync();
    // QSettings keeps its first error for the life of the object: a new one lets later writes
    // succeed once the disk takes them again.
    const QString path = settings_->fileName();
    settings_.reset();
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    throw SettingsError(settingsErrorDomain, status, "The settings could not be saved.");
}

} // namespace kestrivane::platform
