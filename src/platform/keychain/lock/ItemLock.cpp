/*
 * Makes changes to an item exclusive among processes through a flock on a lock file, whose text
 * doubles as a decimal change counter. The lock lasts as long as the object owns its descriptor,
 * so a holder changes the item and announces the change before letting the object go. Watchers
 * read the counter by path without taking the lock.
 */
#include "platform/keychain/lock/ItemLock.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kestrivane::platform {

namespace {

std::string reason(const std::filesystem::path& path, int error) {
    return path.string() + ": " + std::strerror(error);
}

// Opens (creating when missing) the lock file without following a link and without waiting on
// a FIFO, and checks that it is a regular file.
int openLockFile(const std::filesystem::path& file, std::string& detail) {
    // A failure to create the directory is not reported here; the open below then fails and
    // supplies the reason. A directory that already exists keeps its mode.
    std::error_code ec;
    const std::filesystem::path directory = file.parent_path();
    if (!directory.empty() && !std::filesystem::is_directory(directory, ec)) {
        std::filesystem::create_directories(directory, ec);
        ::chmod(directory.c_str(), 0700);
    }
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        detail = reason(file, errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        detail = file.string() + " is not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::uint64_t> readCounter(int fd) {
    // Room for 23 characters, more than the 20 digits of the largest 64-bit value. Reading at
    // offset 0 leaves the descriptor's position alone, so repeated reads see the same text.
    char text[24] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n < 0)
        return std::nullopt;
    std::uint64_t value = 0;
    std::from_chars(text, text + n, value); // an empty or foreign file counts from 0
    return value;
}

} // namespace

ItemLock::ItemLock(int fd, Outcome outcome, std::string detail)
    : fd_(fd)
    , outcome_(outcome)
    , detail_(std::move(detail)) {}

// The source is left with -1, so its destructor closes nothing and the lock has one owner.
ItemLock::ItemLock(ItemLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , outcome_(other.outcome_)
    , detail_(std::move(other.detail_)) {}

ItemLock& ItemLock::operator=(ItemLock&& other) noexcept {
    if (this != &other) {
        // A lock held until now is released before the other one is taken over.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        outcome_ = other.outcome_;
        detail_ = std::move(other.detail_);
    }
    return *this;
}

ItemLock::~ItemLock() {
    if (fd_ >= 0)
        ::close(fd_); // closing the last descriptor releases the flock
}

ItemLock ItemLock::acquire(const std::filesystem::path& file, std::chrono::milliseconds bound) {
    std::string detail;
    int fd = openLockFile(file, detail);
    if (fd < 0)
        return ItemLock(-1, Outcome::unavailable, detail);

    // flock() has no time-out: try without blocking, and back off between tries. The jitter
    // keeps a crowd of waiters from retrying in step.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::minstd_rand jitter(static_cast<unsigned>(::getpid()));
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        // Tried before the deadline is looked at, so a bound of zero still gets one attempt.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return ItemLock(fd, Outcome::acquired, {});
        // A lock held elsewhere and an interrupted call are both worth another try; any other
        // error ends the wait at once.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            detail = reason(file, errno);
            ::close(fd);
            return ItemLock(-1, Outcome::unavailable, detail);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::close(fd);
            return ItemLock(-1, Outcome::busy, file.string());
        }
        // The first wait is 200 to 400 microseconds. The base then doubles up to 20 milliseconds,
        // so a later wait reaches 40 at most, and the deadline cuts it short.
        auto wait = pause + std::chrono::microseconds(jitter() % static_cast<unsigned>(pause.count() + 1));
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(wait, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
}

bool ItemLock::announceChange() {
    if (fd_ < 0)
        return false;
    // Reading, adding one and writing back is one step only because the exclusive lock is held;
    // without it two writers could store the same number.
    std::uint64_t next = readCounter(fd_).value_or(0) + 1;
    char text[24];
    auto [end, error] = std::to_chars(text, text + sizeof text, next);
    const auto length = static_cast<std::size_t>(end - text);
    // The cut removes what a longer old text leaves behind: "0099" reads as 99, and writing "100"
    // over it gives "1009" until the file is cut to three characters.
    return ::pwrite(fd_, text, length, 0) == static_cast<ssize_t>(length) &&
           ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

// Opened without creating, so watching leaves no file behind. A missing file gives nothing, while
// an existing empty one gives 0.
std::optional<std::uint64_t> ItemLock::changeCounter(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::uint64_t> counter;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        counter = readCounter(fd);
    ::close(fd);
    return counter;
}

} // namespace kestrivane::platform
