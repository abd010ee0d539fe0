#include "platform/settings/QSettingsStore.h"

#include "platform/settings/StateDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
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

// Sets the modification time of `file` to now, or to one millisecond after that of `replaced`
// when the clock has not moved on that far.
bool stampAfter(const QByteArray& file, const QByteArray& replaced) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t stamp = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    struct stat old {};
    if (::stat(replaced.constData(), &old) == 0) {
        const std::int64_t oldMs =
            (std::int64_t(old.st_mtim.tv_sec) * 1'000'000'000 + old.st_mtim.tv_nsec) / 1'000'000;
        stamp = std::max(stamp, (oldMs + 1) * 1'000'000);
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(stamp / 1'000'000'000), long(stamp % 1'000'000'000)}};
    return ::utimensat(AT_FDCWD, file.constData(), times, 0) == 0;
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
    // QSettings parses the file when a value is first asked for, not on sync(): its verdict on
    // the file is known only after the lookup.
    const QVariant value = settings_->value(toQString(key));
    if (settings_->status() == QSettings::FormatError)
        throw SettingsError(settingsErrorDomain, settings_->status(), "The settings file could not be read.");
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
    const QString path = settings_->fileName();
    const QFileInfo file(path);
    QDir().mkpath(file.absolutePath());
    const auto failed = [] {
        return SettingsError(settingsErrorDomain, QSettings::AccessError, "The settings could not be saved.");
    };

    // Writers take turns; readers need no turn, since the file is only ever replaced whole.
    const QByteArray lockPath = QFile::encodeName(path + QStringLiteral(".writing"));
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        throw failed();
    const auto unlock = [lock] { ::close(lock); };
    if (::flock(lock, LOCK_EX) != 0) {
        unlock();
        throw failed();
    }

    // What the file holds now, with the batch on top.
    settings_->sync();
    const QStringList current = settings_->allKeys();
    if (settings_->status() == QSettings::FormatError) {
        unlock();
        throw SettingsError(settingsErrorDomain, settings_->status(), "The settings file could not be read.");
    }
    std::map<QString, QVariant> values;
    for (const QString& key : current)
        values[key] = settings_->value(key);
    for (const SettingChange& change : changes) {
        if (change.value)
            values[toQString(change.key)] = toQString(*change.value);
        else
            values.erase(toQString(change.key));
    }

    // Written aside in full and read back before it replaces the file: QSettings does not notice a
    // write cut short (a full disk, a file size limit), and would rename a truncated file over a
    // whole one. Only a copy that reads back as intended is renamed over the old file.
    const QString temporary = path + QStringLiteral(".new");
    QFile::remove(temporary);
    bool written = false;
    {
        // Made first, so that a batch that leaves no setting at all still gives a (empty) file:
        // QSettings writes nothing when it has nothing to write.
        QFile empty(temporary);
        if (!empty.open(QIODevice::WriteOnly)) {
            unlock();
            throw failed();
        }
    }
    {
        QSettings out(temporary, QSettings::IniFormat);
        for (const auto& [key, value] : values)
            out.setValue(key, value);
        out.sync();
        written = out.status() == QSettings::NoError;
    }
    if (written) {
        // Read back under a name never used before: QSettings serves a name it has seen from its
        // own cache, not from the disk.
        static std::atomic<unsigned> checks{0};
        const QString check = temporary + QStringLiteral(".check-%1-%2").arg(::getpid()).arg(++checks);
        written = ::link(QFile::encodeName(temporary).constData(), QFile::encodeName(check).constData()) == 0;
        if (written) {
            QSettings back(check, QSettings::IniFormat);
            const QStringList keys = back.allKeys();
            written =
                back.status() == QSettings::NoError && static_cast<std::size_t>(keys.size()) == values.size();
            for (const auto& [key, value] : values)
                written = written && back.value(key) == value;
            QFile::remove(check);
        }
    }
    if (written) {
        const QByteArray name = QFile::encodeName(temporary);
        // Every reader, in this process and in others, decides whether to parse the file again by
        // its size and its modification time to the millisecond. Two versions of the same size
        // written within one tick of the file system's clock would look alike, and a reader would
        // go on serving the old values; so each version is stamped later than the one it replaces.
        written = stampAfter(name, QFile::encodeName(path));
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        written = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        written = written && ::rename(name.constData(), QFile::encodeName(path).constData()) == 0;
    }
    if (!written) {
        QFile::remove(temporary);
        unlock();
        throw failed();
    }
    const QByteArray directory = QFile::encodeName(file.absolutePath());
    const int dir = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    unlock();
    // A fresh reader: QSettings keeps its first error for the life of the object.
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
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
        throw SettingsError(settingsErrorDomain, errno,
                            "The enrolment lock " + path.toStdString() +
                                " could not be opened: " + std::strerror(errno) + ".");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        throw SettingsError(settingsErrorDomain, error,
                            "The enrolment lock " + path.toStdString() +
                                " could not be taken: " + std::strerror(error) + ".");
    }
    return std::make_unique<Hold>(fd);
}

} // namespace kestrivane::platform
