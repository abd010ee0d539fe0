#include "platform/keychain/file/FileKeychain.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrivane::platform {

namespace {

constexpr std::size_t maxFileNameLength = 240;
// Far above any real vault (a thousand tokens take about 300 KB): a larger file is not an item
// this keychain wrote, and reading it whole could exhaust memory.
constexpr off_t maxItemSize = 64 * 1024 * 1024;

std::string_view className(KeychainItemClass itemClass) {
    switch (itemClass) {
    case KeychainItemClass::genericPassword:
        return "genp";
    }
    return "unknown";
}

// Closes a descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Called once an item holds its new data: a flush of the directory that fails cannot undo the
// change, which every reader already sees, so the write is reported as done whatever it says.
KeychainStatus flushed(int directory) {
    ::fsync(directory);
    return keychainSuccess;
}

std::string reason(const std::filesystem::path& path, int error) {
    return path.string() + ": " + std::strerror(error);
}

std::string notRegular(const std::filesystem::path& path) {
    return path.string() + " is not a regular file";
}

// A writer killed between creating its temporary file and renaming it leaves that file behind,
// holding a copy of the data. Those older than any write can take are removed after a later
// write of the same item; younger ones may belong to a writer still at work in another process.
void removeStaleTemporaries(const std::filesystem::path& directory, const std::filesystem::path& target) {
    constexpr auto staleAfter = std::chrono::minutes(10);
    // Built by appending: g++ 12 misreads `"." + string` as an overlapping copy (-Wrestrict).
    std::string prefix(1, '.');
    prefix.append(target.filename().string()).append(1, '.');
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(directory, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
            continue;
        std::error_code timeError;
        const auto written = it->last_write_time(timeError);
        if (!timeError && now - written > staleAfter)
            ::unlink(it->path().c_str());
    }
}

} // namespace

FileKeychain::FileKeychain(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

std::filesystem::path FileKeychain::itemPath(const KeychainQuery& query) const {
    std::string name = std::string(className(query.itemClass)) + "_" + encodeFileNamePart(query.service) +
                       "_" + encodeFileNamePart(query.account) + ".item";
    if (name.size() > maxFileNameLength)
        return {};
    return directory_ / name;
}

std::filesystem::path FileKeychain::changeLockFile(const KeychainQuery& query) const {
    std::filesystem::path item = itemPath(query);
    if (item.empty())
        return {};
    return item.replace_extension(".lock");
}

std::string FileKeychain::itemLocation(const KeychainQuery& query) const {
    return itemPath(query).string();
}

KeychainStatus FileKeychain::fail(KeychainStatus status, std::string detail) const {
    failureDetail_ = std::move(detail);
    return status;
}

KeychainStatus FileKeychain::failWithErrno(const std::filesystem::path& path) const {
    const int error = errno;
    return fail(error == ENOENT ? keychainItemNotFound : keychainIOError, reason(path, error));
}

KeychainStatus FileKeychain::ensureDirectory() const {
    std::error_code ec;
    std::filesystem::path parent = directory_.parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(keychainIOError, reason(directory_, errno));
    struct stat st {};
    if (::lstat(directory_.c_str(), &st) != 0)
        return fail(keychainIOError, reason(directory_, errno));
    if (!S_ISDIR(st.st_mode))
        return fail(keychainIOError, directory_.string() + " is not a directory");
    // A directory made by hand or by an older umask may let others in; the items need it closed.
    if ((st.st_mode & 0077) != 0 && ::chmod(directory_.c_str(), 0700) != 0)
        return fail(keychainIOError, reason(directory_, errno));
    return keychainSuccess;
}

KeychainStatus FileKeychain::checkExistingItem(const std::filesystem::path& path) const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return failWithErrno(path);
    if (!S_ISREG(st.st_mode))
        return fail(keychainIOError, notRegular(path));
    return keychainSuccess;
}

KeychainCopyResult FileKeychain::copy(const KeychainQuery& query) {
    std::filesystem::path path = itemPath(query);
    if (path.empty())
        return {keychainParam, std::nullopt};
    // O_NONBLOCK: a FIFO in the item's place must not wait for a writer; it is refused below.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        return {failWithErrno(path), std::nullopt};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {failWithErrno(path), std::nullopt};
    if (!S_ISREG(st.st_mode))
        return {fail(keychainIOError, notRegular(path)), std::nullopt};
    if (st.st_size > maxItemSize)
        return {fail(keychainIOError, path.string() + " is larger than any token list (" +
                                          std::to_string(st.st_size) + " bytes)"),
                std::nullopt};

    SecureBytes data(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (static_cast<off_t>(filled) >= maxItemSize)
                return {fail(keychainIOError, path.string() + " grew while it was read"), std::nullopt};
            data.resize(data.size() + 4096);
        }
        ssize_t n = ::read(fd.get(), data.data() + filled, data.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {fail(keychainIOError, reason(path, errno)), std::nullopt};
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    data.resize(filled);
    return {keychainSuccess, std::move(data)};
}

KeychainStatus FileKeychain::write(const std::filesystem::path& target, const SecureBytes& data,
                                   Replace mode) const {
    // Opened before anything changes: once the new data is in place the write has happened and
    // is reported so, whatever the flush that follows says. Failing to open the directory after
    // the rename would report a stored change as failed, and a retry would store it twice.
    Fd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return fail(keychainIOError, reason(directory_, errno));

    if (mode == Replace::newOnly) {
        // A new item is written into a file without a name and then linked under the item's
        // name: a writer killed before the link leaves nothing behind, no file holding a copy of
        // the data. Where the file system has no such files, the named temporary below serves.
        Fd fd(::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (fd.get() >= 0) {
            if (!writeAll(fd.get(), data.data(), data.size()) || ::fsync(fd.get()) != 0)
                return fail(keychainIOError, reason(target, errno));
            const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
            // link() refuses an existing name, so two adders cannot both succeed.
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return flushed(dir.get());
            if (errno == EEXIST)
                return keychainDuplicateItem;
            // No /proc to link through: the named temporary below.
        }
    } else {
        // A replacement is written the same way, and gets a temporary name only for the instant
        // between linking it and renaming it over the item, with no data written in between.
        Fd fd(::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (fd.get() >= 0) {
            if (!writeAll(fd.get(), data.data(), data.size()) || ::fsync(fd.get()) != 0)
                return fail(keychainIOError, reason(target, errno));
            const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
            static constexpr char letters[] =
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            std::random_device random;
            for (int attempt = 0; attempt < 16; ++attempt) {
                std::string name(1, '.');
                name.append(target.filename().string()).append(1, '.');
                for (int i = 0; i < 6; ++i)
                    name.push_back(letters[random() % (sizeof letters - 1)]);
                const std::string temp = (directory_ / name).string();
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    if (::rename(temp.c_str(), target.c_str()) != 0) {
                        const int renameError = errno;
                        ::unlink(temp.c_str());
                        return fail(keychainIOError, reason(target, renameError));
                    }
                    removeStaleTemporaries(directory_, target);
                    return flushed(dir.get());
                }
                if (errno != EEXIST)
                    break; // no /proc to link through: the named temporary below
            }
        }
    }
    std::string name(1, '.');
    name.append(target.filename().string()).append(".XXXXXX");
    std::string temp = (directory_ / name).string();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC)); // mkostemp creates the file 0600
    if (fd.get() < 0)
        return fail(keychainIOError, reason(temp, errno));

    bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), data.data(), data.size()) &&
                   ::fsync(fd.get()) == 0;
    const int writeError = errno;
    written = ::close(fd.release()) == 0 && written;
    if (!written) {
        ::unlink(temp.c_str());
        return fail(keychainIOError, reason(temp, writeError));
    }

    KeychainStatus status = keychainSuccess;
    if (mode == Replace::newOnly) {
        // link() refuses an existing name, so two adders cannot both succeed.
        if (::link(temp.c_str(), target.c_str()) != 0)
            status = errno == EEXIST ? keychainDuplicateItem : fail(keychainIOError, reason(target, errno));
        ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), target.c_str()) != 0) {
        status = fail(keychainIOError, reason(target, errno));
        ::unlink(temp.c_str());
    }
    if (status != keychainSuccess)
        return status;
    removeStaleTemporaries(directory_, target);
    return flushed(dir.get());
}

KeychainStatus FileKeychain::update(const KeychainQuery& query, const SecureBytes& data) {
    std::filesystem::path path = itemPath(query);
    if (path.empty())
        return keychainParam;
    if (KeychainStatus status = checkExistingItem(path); status != keychainSuccess)
        return status;
    if (KeychainStatus status = ensureDirectory(); status != keychainSuccess)
        return status;
    return write(path, data, Replace::existingOnly);
}

KeychainStatus FileKeychain::add(const KeychainQuery& query, const SecureBytes& data) {
    std::filesystem::path path = itemPath(query);
    if (path.empty())
        return keychainParam;
    if (KeychainStatus status = ensureDirectory(); status != keychainSuccess)
        return status;
    return write(path, data, Replace::newOnly);
}

KeychainStatus FileKeychain::remove(const KeychainQuery& query) {
    std::filesystem::path path = itemPath(query);
    if (path.empty())
        return keychainParam;
    Fd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return failWithErrno(directory_);
    if (::unlink(path.c_str()) != 0)
        return failWithErrno(path);
    ::fsync(dir.get());
    return keychainSuccess;
}

std::optional<std::string> FileKeychain::itemStamp(const KeychainQuery& query) {
    std::filesystem::path path = itemPath(query);
    if (path.empty())
        return std::nullopt;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "missing " + std::to_string(errno);
    // A write renames a new file over the item: a new inode, whatever the clock's resolution.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode) +
           ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

} // namespace kestrivane::platform
