// The file backend: private permissions, names that cannot leave the directory, failures that
// are never "not found", and items that survive a kill at any moment whole.

#include "platform/keychain/file/FileKeychain.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrivane::platform {
namespace {

namespace fs = std::filesystem;

// Runs a FileKeychain in a fresh tree under the system's temporary directory and checks the result
// from outside, through file modes, directory listings and raw reads, as well as through the
// keychain's own answers. The fixture only works out paths; nothing exists on disk until a test or
// the keychain makes it. The two kill tests fork a child that shares just the directory with the
// parent, stop it with SIGKILL and inspect what is left. Their payloads come from blobOf and are
// checked by generationOf, which recognises a whole blob without being told which one to expect.
class FileKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device device;
        root_ = fs::temp_directory_path() / ("kestrivane-file-keychain-" + std::to_string(device()));
        // Two levels below root_, neither of them made here, so the keychain has to create missing
        // parents too. One test puts a plain file at "state" to make that impossible.
        directory_ = root_ / "state" / "keychain";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // lstat looks at the entry itself and not at what a link points to. The mask 07777 keeps the
    // setuid, setgid and sticky bits, so a directory with mode 02700 would not pass for 0700.
    static mode_t modeOf(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    fs::path root_;
    fs::path directory_;
    KeychainQuery vault_{KeychainItemClass::genericPassword, "com.kestrivane.authenticator.tokens", "vault"};
};

TEST_F(FileKeychainTest, ItemIsPrivateToItsOwnerWhateverTheUmask) {
    // With a umask of 0 the system takes no permission bits away, so a file created with 0666
    // would stay 0666 and the private modes must come from the keychain. The umask belongs to the
    // whole process and is put back before the first ASSERT, which could leave the test early.
    mode_t previous = ::umask(0);
    FileKeychain keychain(directory_);
    KeychainStatus added = keychain.add(vault_, SecureBytes(std::string_view("[]")));
    KeychainStatus updated = keychain.update(vault_, SecureBytes(std::string_view("[1]")));
    ::umask(previous);

    ASSERT_EQ(added, keychainSuccess);
    ASSERT_EQ(updated, keychainSuccess);
    EXPECT_EQ(modeOf(directory_), 0700u);
    EXPECT_EQ(modeOf(keychain.itemPath(vault_)), 0600u);
}

TEST_F(FileKeychainTest, OpenDirectoryIsClosedBeforeTheFirstWrite) {
    // The directory is there already, so a mode given when creating it would come too late; the
    // keychain has to tighten what it finds.
    fs::create_directories(directory_);
    ::chmod(directory_.c_str(), 0755);
    FileKeychain keychain(directory_);
    ASSERT_EQ(keychain.add(vault_, SecureBytes(std::string_view("[]"))), keychainSuccess);
    EXPECT_EQ(modeOf(directory_), 0700u);
}

TEST_F(FileKeychainTest, OneFilePerItemAndNoTemporaryFilesLeft) {
    FileKeychain keychain(directory_);
    KeychainQuery other{KeychainItemClass::genericPassword, vault_.service, "other"};
    ASSERT_EQ(keychain.add(vault_, SecureBytes(std::string_view("a"))), keychainSuccess);
    ASSERT_EQ(keychain.add(other, SecureBytes(std::string_view("b"))), keychainSuccess);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(keychain.update(vault_, SecureBytes(std::to_string(i))), keychainSuccess);
    // A refused add must clean up as well, which is why it runs before the directory is listed.
    EXPECT_EQ(keychain.add(vault_, SecureBytes(std::string_view("dup"))), keychainDuplicateItem);

    std::vector<std::string> names;
    // directory_iterator skips only "." and "..", so a hidden temporary file would show up as an
    // extra name. Its order is unspecified, hence the sorting of both lists.
    for (const auto& entry : fs::directory_iterator(directory_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{keychain.itemPath(vault_).filename().string(),
                                      keychain.itemPath(other).filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(FileKeychainTest, TemporaryFilesLeftByAKilledWriterAreRemovedWhenStale) {
    FileKeychain keychain(directory_);
    ASSERT_EQ(keychain.add(vault_, SecureBytes(std::string_view("[]"))), keychainSuccess);
    // A temporary file is named after its item: a dot, the item's file name, another dot and a
    // random-looking suffix, so "X.item" gives ".X.item.AbC123".
    const std::string stem = "." + keychain.itemPath(vault_).filename().string() + ".";
    const fs::path stale = directory_ / (stem + "AbC123");
    const fs::path fresh = directory_ / (stem + "XyZ789");
    // As old as the stale file, so only its name can save it from being removed.
    const fs::path otherItem = directory_ / ".genp_other_vault.item.AbC123";
    for (const auto& path : {stale, fresh, otherItem})
        std::ofstream(path) << "[\"left by a killed writer\"]";
    // Setting the modification time back makes a file old without any waiting; the fresh one keeps
    // the time at which it was just written.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::last_write_time(otherItem, fs::file_time_type::clock::now() - std::chrono::hours(1));

    ASSERT_EQ(keychain.update(vault_, SecureBytes(std::string_view("[1]"))), keychainSuccess);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh)) << "it may belong to a writer still at work";
    EXPECT_TRUE(fs::exists(otherItem)) << "another item's files are that item's business";
}

TEST_F(FileKeychainTest, ServiceAndAccountCannotNameAFileOutsideTheDirectory) {
    struct Case {
        const char* name;
        std::string service;
        std::string account;
    };
    // The last two cases would both become "a_b_c" if service and account were simply joined with
    // an underscore. The zero byte needs the explicit length 3, as the string would otherwise end
    // after "v".
    const Case cases[] = {
        {"parent directories", "../../escaped", "../x"},
        {"absolute path", "/tmp/escaped", "vault"},
        {"dots only", "..", "."},
        {"separators and zero byte", "a/b\\c", std::string("v\0w", 3)},
        {"underscore cannot collide", "a_b", "c"},
        {"underscore cannot collide, other split", "a", "b_c"},
    };
    // One keychain serves all the cases and nothing is removed in between, so two queries that
    // mapped to the same file would make the later add answer keychainDuplicateItem.
    FileKeychain keychain(directory_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeychainQuery query{KeychainItemClass::genericPassword, c.service, c.account};
        ASSERT_EQ(keychain.add(query, SecureBytes(std::string_view(c.name))), keychainSuccess);
        EXPECT_EQ(keychain.itemPath(query).parent_path(), directory_);
        auto copied = keychain.copy(query);
        ASSERT_EQ(copied.status, keychainSuccess);
        EXPECT_EQ(copied.data->view(), c.name);
    }
    std::size_t files = 0;
    // Six items must make six regular files. An item written outside root_ or sharing a file
    // lowers the count, and a leftover temporary file raises it.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, std::size(cases)) << "every item is one file, all of them in the directory";
}

TEST_F(FileKeychainTest, OverlongNameIsRefusedNotTruncated) {
    FileKeychain keychain(directory_);
    // 300 characters exceed the 255 bytes that common file systems allow for a name. Cutting the
    // name short would let two long services with the same beginning share one file. copy has to
    // refuse it as well, since "not found" would suggest that an add could succeed.
    KeychainQuery query{KeychainItemClass::genericPassword, std::string(300, 's'), "vault"};
    EXPECT_EQ(keychain.add(query, SecureBytes(std::string_view("x"))), keychainParam);
    EXPECT_EQ(keychain.copy(query).status, keychainParam);
}

// Something that is not a regular file where the item should be cannot be read, and is refused
// at once: a FIFO would otherwise wait for a writer for ever, a device be read without end.
TEST_F(FileKeychainTest, UnreadableItemIsAnErrorNeverNotFound) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    FileKeychain keychain(directory_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The add makes the directory and shows that the path works; the item is then swapped for
        // the case's object, so that the object alone explains the failure.
        ASSERT_EQ(keychain.add(vault_, SecureBytes(std::string_view("[]"))), keychainSuccess);
        fs::remove(keychain.itemPath(vault_));
        c.make(keychain.itemPath(vault_));

        const auto before = std::chrono::steady_clock::now();
        auto copied = keychain.copy(vault_);
        EXPECT_EQ(copied.status, keychainIOError);
        EXPECT_FALSE(copied.data.has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        // Read before the update below, which is another failing call and could leave a detail of
        // its own.
        EXPECT_NE(keychain.failureDetail().find(keychain.itemPath(vault_).string()), std::string::npos)
            << keychain.failureDetail();
        // A rename would happily replace a FIFO or a link, so update must look at what is there
        // before it writes.
        EXPECT_EQ(keychain.update(vault_, SecureBytes(std::string_view("[1]"))), keychainIOError);
        // This removes the link and not its target, or the empty directory, and frees the path for
        // the next case's add.
        fs::remove(keychain.itemPath(vault_));
    }
}

TEST_F(FileKeychainTest, DirectoryThatCannotBeMadeIsAnError) {
    fs::create_directories(root_);
    // A plain file in the middle of the path stops the directory from being made even for root,
    // whom permission bits would not hold back.
    std::ofstream(root_ / "state") << "a file, not a directory";
    FileKeychain keychain(directory_);
    EXPECT_EQ(keychain.add(vault_, SecureBytes(std::string_view("[]"))), keychainIOError);
    EXPECT_EQ(keychain.copy(vault_).status, keychainIOError);
}

// The blob of generation n: n records, each naming its generation, so that a torn or mixed file
// cannot pass for a whole one.
std::string blobOf(unsigned n) {
    std::string blob = "[" + std::to_string(n);
    // With a one-digit n the blob is 52,893 bytes long, which gives a kill a chance to land in the
    // middle of a write.
    for (unsigned i = 0; i < 2000; ++i)
        blob += ",\"generation " + std::to_string(n) + " record " + std::to_string(i) + "\"";
    return blob + "]";
}

std::optional<unsigned> generationOf(const std::string& blob) {
    std::size_t end = blob.find_first_of(",]");
    if (blob.size() < 2 || blob[0] != '[' || end == std::string::npos)
        return std::nullopt;
    unsigned n = static_cast<unsigned>(std::stoul(blob.substr(1, end - 1)));
    // The number at the front is only a claim: "[7," is believed if the rest equals blobOf(7) byte
    // for byte. A file cut short, or one that mixes generations 7 and 8, gives nullopt.
    if (blob != blobOf(n))
        return std::nullopt;
    return n;
}

TEST_F(FileKeychainTest, KilledWriterLeavesTheLastWholeItem) {
    FileKeychain keychain(directory_);
    ASSERT_EQ(keychain.add(vault_, SecureBytes(blobOf(0))), keychainSuccess);
    // The fixed seed repeats the same delays in every run, though where a kill lands still depends
    // on scheduling.
    std::mt19937 random(20261218);
    // Kept across rounds, so a later round may not fall back behind a write confirmed in an
    // earlier one.
    unsigned acknowledged = 0;

    for (int round = 0; round < 25; ++round) {
        // What the child has written to the pipe stays readable after it is killed, so no
        // confirmation dies with it.
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(acks[0]);
            // The child leaves only through _exit or the kill. Returning would run TearDown in the
            // child and delete the directory the parent is still using. The exit codes 3 to 6 tell
            // which step failed.
            FileKeychain writer(directory_);
            auto current = writer.copy(vault_);
            if (current.status != keychainSuccess)
                ::_exit(3);
            // Each writer carries on from what it finds on disk, so generations keep rising from
            // round to round.
            auto n = generationOf(std::string(current.data->view()));
            if (!n)
                ::_exit(4);
            for (unsigned next = *n + 1;; ++next) {
                if (writer.update(vault_, SecureBytes(blobOf(next))) != keychainSuccess)
                    ::_exit(5);
                // Only what the keychain has confirmed counts as saved.
                if (::write(acks[1], &next, sizeof next) != sizeof next)
                    ::_exit(6);
            }
        }
        ::close(acks[1]);
        // The delay may be 0, so a single round can end before anything is written; the check
        // after the loop asks for one confirmed write over all the rounds.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40'000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);
        unsigned n = 0;
        // The loop ends because the parent closed its own writing end and the child is dead; with
        // a writing end still open, read would block.
        while (::read(acks[0], &n, sizeof n) == sizeof n)
            acknowledged = std::max(acknowledged, n);
        ::close(acks[0]);

        auto reloaded = keychain.copy(vault_);
        ASSERT_EQ(reloaded.status, keychainSuccess) << "round " << round;
        auto generation = generationOf(std::string(reloaded.data->view()));
        ASSERT_TRUE(generation.has_value()) << "round " << round << ": torn item";
        // Not equality: a child killed after its update but before its message leaves generation 8
        // on disk with only 7 confirmed.
        EXPECT_GE(*generation, acknowledged) << "round " << round << ": a confirmed write was lost";
    }
    EXPECT_GT(acknowledged, 0u) << "the writer never got a write through";
    RecordProperty("confirmed_writes", static_cast<int>(acknowledged));
}

// An adder killed at any moment leaves whole items or none, and no file beside them: a key added
// to the keychain is never left in a temporary file for others to find.
TEST_F(FileKeychainTest, KilledAdderLeavesNoTemporaryFile) {
    FileKeychain keychain(directory_);
    // This item stays for the whole test, so the directory exists and can be listed even if a
    // child dies before its first add.
    ASSERT_EQ(keychain.add(vault_, SecureBytes(blobOf(0))), keychainSuccess);
    std::mt19937 random(20261219);
    for (int round = 0; round < 25; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileKeychain writer(directory_);
            for (unsigned n = 0;; ++n) {
                // The round is part of the name because a killed child may leave its item behind.
                // If key-3-17 survives round 3, round 4 starts at key-4-0 and its adds meet no
                // duplicate.
                const KeychainQuery item{KeychainItemClass::genericPassword,
                                         "com.kestrivane.authenticator.broker",
                                         "key-" + std::to_string(round) + "-" + std::to_string(n)};
                if (writer.add(item, SecureBytes(blobOf(n))) != keychainSuccess ||
                    writer.remove(item) != keychainSuccess)
                    ::_exit(5);
            }
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20'000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the adder stopped by itself with " << WEXITSTATUS(status);
        for (const auto& entry : fs::directory_iterator(directory_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.ends_with(".item") && !name.starts_with("."))
                << "round " << round << ": " << name;
            // An item that is there is whole.
            std::ifstream file(entry.path(), std::ios::binary);
            // The bytes are read without the keychain, so the test also relies on an item's file
            // holding the bare data with nothing around it. The extra parentheses keep the line
            // from being parsed as a function declaration.
            const std::string content((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
            EXPECT_TRUE(generationOf(content).has_value()) << "round " << round << ": torn " << name;
        }
    }
}

} // namespace
} // namespace kestrivane::platform
