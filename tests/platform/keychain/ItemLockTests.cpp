// The vault's cross-process lock: one holder at a time across processes, a bound on the wait, a
// holder killed with SIGKILL releasing it, and a lock file that is not a regular file refused.

#include "platform/keychain/lock/ItemLock.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrivane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests ItemLock within one process and against a forked child that competes for the same lock
// file. startHolder returns normally once the child has reported that it holds the lock, so the
// test's own acquire meets a real rival. holder_ keeps the child's pid until somebody has killed
// and reaped it: the test itself, or TearDown when the test ends early.
class ItemLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device device;
        root_ = fs::temp_directory_path() /
                ("kestrivane-lock-" + std::to_string(device()) + std::to_string(device()));
        file_ = root_ / "locks" / "vault.lock";
    }
    void TearDown() override {
        // The check matters: kill with -1 signals every process the user may signal, and with 0
        // the whole process group.
        if (holder_ > 0) {
            ::kill(holder_, SIGKILL);
            ::waitpid(holder_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A child process that takes the lock, says so, and holds it until it is killed.
    void startHolder() {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        holder_ = ::fork();
        ASSERT_GE(holder_, 0);
        if (holder_ == 0) {
            ItemLock lock = ItemLock::acquire(file_, 5s);
            char held = lock.held() ? 'y' : 'n';
            if (::write(ready[1], &held, 1) != 1)
                ::_exit(2);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        // read waits for the child's answer. The parent has closed its own writing end, so a child
        // that dies first gives 0 bytes here and not an endless wait.
        char held = 0;
        ASSERT_EQ(::read(ready[0], &held, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(held, 'y');
    }

    fs::path root_;
    fs::path file_;
    pid_t holder_ = -1;
};

TEST_F(ItemLockTest, OneHolderAtATimeAndAKilledHolderReleasesIt) {
    startHolder();
    const auto before = std::chrono::steady_clock::now();
    ItemLock waited = ItemLock::acquire(file_, 300ms);
    EXPECT_EQ(waited.outcome(), ItemLock::Outcome::busy);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms) << "it waited for the whole bound";
    EXPECT_EQ(waited.detail(), file_.string());

    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
    // The pid has been reaped and may be given to another process, so TearDown must not signal it.
    holder_ = -1;
    ItemLock taken = ItemLock::acquire(file_, 5s);
    EXPECT_TRUE(taken.held()) << "the kernel let go of the killed holder's lock";
}

TEST_F(ItemLockTest, LockFileAndItsDirectoryArePrivateAndTheChangeCounterRises) {
    // A missing file gives no value, which differs from the 0 of a new lock file below.
    EXPECT_FALSE(ItemLock::changeCounter(file_)) << "no lock file yet";
    {
        ItemLock lock = ItemLock::acquire(file_, 1s);
        ASSERT_TRUE(lock.held()) << lock.detail();
        // The counter is read by path while the lock is held, so reading must not need the lock.
        EXPECT_EQ(ItemLock::changeCounter(file_), 0u);
        EXPECT_TRUE(lock.announceChange());
        EXPECT_TRUE(lock.announceChange());
    }
    // The holder's scope has ended: two announcements make 2, and the next holder continues to 3
    // without starting again.
    EXPECT_EQ(ItemLock::changeCounter(file_), 2u);
    ItemLock again = ItemLock::acquire(file_, 1s);
    ASSERT_TRUE(again.held());
    EXPECT_TRUE(again.announceChange());
    EXPECT_EQ(ItemLock::changeCounter(file_), 3u) << "the counter outlives its holders";

    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ItemLockTest, LockFileThatIsNotARegularFileIsRefusedAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"symbolic link", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears away the previous case's object; the directory is then made again so that make
        // can put the next one at the lock's path.
        fs::remove_all(root_, ec);
        fs::create_directories(file_.parent_path());
        c.make(file_);
        const auto before = std::chrono::steady_clock::now();
        ItemLock lock = ItemLock::acquire(file_, 5s);
        EXPECT_EQ(lock.outcome(), ItemLock::Outcome::unavailable);
        EXPECT_NE(lock.detail().find(file_.string()), std::string::npos) << lock.detail();
        // The limit of 1s lies far below the 5s bound, so a refusal that came only after waiting
        // would fail.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "refused, not waited on";
    }
}

} // namespace
} // namespace kestrivane::platform
