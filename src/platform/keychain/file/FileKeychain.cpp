#include "platform/keychain/file/FileKeychain.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrivane::platform {

namespace {

constexpr std::size_t maxFileNameLength = 240;

// Letters, digits, "." and "-" stay; every other byte becomes %XX. "_" separates the parts, so it
// is encoded too, and no encoded part can be "." or "..": names cannot escape the directory or
// collide.
std::string encodePart(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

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

bool syncDirectory(const std::filesystem::path& directory) {
    Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

bool exists(const std::filesystem::path& path, KeychainStatus& status) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        status = S_ISREG(st.st_mode) ? keychainSuccess : keychainIOError;
        return true;
    }
    status = errno == ENOENT ? keychainItemNotFound : keychainIOError;
    return false;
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
    std::string name = std::string(className(query.itemClass)) + "_" + encodePart(query.service) + "_" +
                       encodePart(query.account) + ".item";
    if (name.size() > maxFileNameLength)
        return {};
    return directory_ / name;
}

KeychainStatus FileKeychain::ensureDirectory() const {
    std::error_code ec;
    std::filesystem::path parent = directory_.parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST)
        return keychainIOError;
    struct stat st {};
    if (::lstat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return keychainIOError;
    // A directory made by hand or by an older umask may let others in; the items need it closed.
    if ((st.st_mode & 0077) != 0 && ::chmod(directory_.c_str(), 0700) != 0)
        return keychainIOError;
    return keychainSuccess;
}

KeychainCopyResult FileKeychain::copy(const KeychainQuery& query) {
    std::filesystem::path path = itemPath(query);
    if (path.empty())
        return {keychainParam, std::nullopt};
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return {errno == ENOENT ? keychainItemNotFound : keychainIOError, std::nullopt};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {keychainIOError, std::nullopt};

    SecureBytes data(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size())
            data.resize(data.size() + 4096);
        ssize_t n = ::read(fd.get(), data.data() + filled, data.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {keychainIOError, std::nullopt};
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
    if (mode == Replace::newOnly) {
        // A new item is written into a file without a name and then linked under the item's
        // name: a writer killed before the link leaves nothing behind, no file holding a copy of
        // the data. Where the file system has no such files, the named temporary below serves.
        Fd fd(::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (fd.get() >= 0) {
            if (!writeAll(fd.get(), data.data(), data.size()) || ::fsync(fd.get()) != 0)
                return keychainIOError;
            const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
            // link() refuses an existing name, so two adders cannot both succeed.
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return syncDirectory(directory_) ? keychainSuccess : keychainIOError;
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
                return keychainIOError;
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
                        ::unlink(temp.c_str());
                        return keychainIOError;
                    }
                    removeStaleTemporaries(directory_, target);
                    return syncDirectory(directory_) ? keychainSuccess : keychainIOError;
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
        return keychainIOError;

    bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), data.data(), data.size()) &&
                   ::fsync(fd.get()) == 0;
    written = ::close(fd.release()) == 0 && written;
    if (!written) {
        ::unlink(temp.c_str());
        return keychainIOError;
    }

    KeychainStatus status = keychainSuccess;
    if (mode == Replace::newOnly) {
        // link() refuses an existing name, so two adders cannot both succeed.
        if (::link(temp.c_str(), target.c_str()) != 0)
            status = errno == EEXIST ? keychainDuplicateItem : keychainIOError;
        ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), target.c_str()) != 0) {
        status = keychainIOError;
        ::unlink(temp.c_str());
    }
    if (status != keychainSuccess)
        return status;
    removeStaleTemporaries(directory_, target);
    return syncDirectory(directory_) ? keychainSuccess : keychainIOError;
}

KeychainStatus FileKeychain::update(const KeychainQuery& query, const SecureBytes& data) {
    std::filesystem::path path = itemPath(query);
    if (path.empty())
        return keychainParam;
    KeychainStatus status;
    if (!exists(path, status))
        return status;
    if (status != keychainSuccess)
        return status;
    if (status = ensureDirectory(); status != keychainSuccess)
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
    if (::unlink(path.c_str()) != 0)
        return errno == ENOENT ? keychainItemNotFound : keychainIOError;
    return syncDirectory(directory_) ? keychainSuccess : keychainIOError;
}

} // namespace kestrivane::platform
