#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrivane::platform {

// An exclusive flock on a lock file, held for the life of the object. Every process that changes
// an item takes the item's lock first, so that its read, change and write form one step; the
// kernel releases the lock when the holder exits or is killed, so a dead holder never blocks the
// others.
//
// The lock file also holds a change counter, raised by every holder before it writes: a process
// that watches the item reads the counter to learn that another process changed it.
class ItemLock {
public:
    enum class Outcome {
        acquired,
        busy,        // another process held it for the whole bound
        unavailable, // the lock file could not be made or opened (see detail)
    };

    // Creates the lock file (0600, its directory 0700) when missing and waits at most `bound` for
    // the lock. Refuses a lock file that is not a regular file of its own, at once.
    static ItemLock acquire(const std::filesystem::path& file, std::chrono::milliseconds bound);

    ItemLock(ItemLock&& other) noexcept;
    ItemLock& operator=(ItemLock&& other) noexcept;
    ItemLock(const ItemLock&) = delete;
    ItemLock& operator=(const ItemLock&) = delete;
    ~ItemLock();

    Outcome outcome() const { return outcome_; }
    bool held() const { return outcome_ == Outcome::acquired; }
    // The path and the system's reason when the lock is unavailable.
    const std::string& detail() const { return detail_; }

    // Raises the change counter of the lock file. Call it before writing the item: a writer killed
    // after the write still leaves the counter raised. False when the counter could not be written.
    bool announceChange();

    // The change counter of a lock file, read without taking the lock; nothing when there is no
    // readable lock file.
    static std::optional<std::uint64_t> changeCounter(const std::filesystem::path& file);

private:
    ItemLock(int fd, Outcome outcome, std::string detail);

    int fd_ = -1;
    Outcome outcome_ = Outcome::unavailable;
    std::string detail_;
};

} // namespace kestrivane::platform
