// The file keychain when the system refuses a call in the middle of a write: the directory that
// cannot be opened for its flush, and a flush that fails after the rename. The calls are faked
// at their boundary: this executable's open() and fsync() stand in front of the C library's and
// fail only when a test arms them.

#include "platform/keychain/file/FileKeychain.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Set by a test: opening this directory fails with EMFILE, or flushing any directory fails.
std::string failingDirectoryOpen;
bool failingDirectoryFlush = false;

int realOpen(const char* path, int flags, mode_t mode) {
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int fakeOpen(const char* path, int flags, va_list arguments) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        mode = static_cast<mode_t>(va_arg(arguments, int));
    if ((flags & O_DIRECTORY) != 0 && !failingDirectoryOpen.empty() && failingDirectoryOpen == path) {
        errno = EMFILE;
        return -1;
    }
    return realOpen(path, flags, mode);
}

} // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    int fd = fakeOpen(path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    int fd = fakeOpen(path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int fsync(int fd) {
    struct stat st {};
    if (failingDirectoryFlush && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace kestrivane::platform {
namespace {

namespace fs = std::filesystem;

class FileKeychainFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device device;
        directory_ =
            fs::temp_directory_path() / ("kestrivane-faults-" + std::to_string(device())) / "keychain";
    }
    void TearDown() override {
        failingDirectoryOpen.clear();
        failingDirectoryFlush = false;
        std::error_code ec;
        fs::remove_all(directory_.parent_path(), ec);
    }
    std::string read(FileKeychain& keychain) {
        auto copied = keychain.copy(vault_);
        EXPECT_EQ(copied.status, keychainSuccess);
        return copied.data ? std::string(copied.data->view()) : std::string();
    }
    std::size_t files() const {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(directory_))
            n += entry.is_regular_file() ? 1 : 0;
        return n;
    }

    fs::path directory_;
    KeychainQuery vault_{KeychainItemClass::genericPassword, "com.kestrivane.authenticator.tokens", "vault"};
};

TEST_F(FileKeychainFaultTest, DirectoryThatCannotBeOpenedStopsTheWriteBeforeAnythingChanged) {
    FileKeychain keychain(directory_);
    ASSERT_EQ(keychain.add(vault_, SecureBytes(std::string_view("[\"old\"]"))), keychainSuccess);

    failingDirectoryOpen = directory_.string();
    EXPECT_EQ(keychain.update(vault_, SecureBytes(std::string_view("[\"new\"]"))), keychainIOError);
    EXPECT_NE(keychain.failureDetail().find(directory_.string()), std::string::npos)
        << keychain.failureDetail();
    EXPECT_EQ(keychain.remove(vault_), keychainIOError);
    failingDirectoryOpen.clear();

    EXPECT_EQ(read(keychain), "[\"old\"]") << "a write reported as failed changed nothing";
    EXPECT_EQ(files(), 1u) << "and left no temporary file";
}

TEST_F(FileKeychainFaultTest, WriteThatReplacedTheItemIsASuccessWhateverTheFlushSays) {
    FileKeychain keychain(directory_);
    ASSERT_EQ(keychain.add(vault_, SecureBytes(std::string_view("[\"old\"]"))), keychainSuccess);

    failingDirectoryFlush = true;
    EXPECT_EQ(keychain.update(vault_, SecureBytes(std::string_view("[\"new\"]"))), keychainSuccess);
    failingDirectoryFlush = false;
    EXPECT_EQ(read(keychain), "[\"new\"]");
}

} // namespace
} // namespace kestrivane::platform
