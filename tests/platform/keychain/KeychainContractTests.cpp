// Every backend answers the same calls the same way: the stores rely on exactly these answers.

#include "platform/keychain/file/FileKeychain.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/keychain/secretservice/SecretServiceKeychain.h"
#include "support/keyring/TestKeyring.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace kestrivane::platform {
namespace {

// Runs one set of tests against the memory, file and Secret Service backends, each built by the
// make function of a Backend. SetUp builds a new keychain and three queries with unique names for
// each test, and TearDown removes those items again, because the Secret Service keeps them beyond
// the test. The tests see only the Keychain interface, so an answer expected here binds all three
// backends. A separate test at the end covers the scripted failures that only MemoryKeychain has.
struct Backend {
    std::string name;
    std::function<std::unique_ptr<Keychain>(const std::filesystem::path& scratch)> make;
    bool needsSecretService = false;
};

// GoogleTest finds this by argument type and prints the name in failure messages, where it would
// otherwise dump the object's bytes.
void PrintTo(const Backend& backend, std::ostream* out) {
    *out << backend.name;
}

std::string unique(std::string_view stem) {
    std::random_device device;
    return std::string(stem) + "." + std::to_string(device()) + std::to_string(device());
}

class KeychainContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs, with keychain_ still
        // null; that is why it checks the pointer.
        if (GetParam().needsSecretService) {
            ASSERT_TRUE(testing::secretServiceRuns());
        }
        scratch_ = std::filesystem::temp_directory_path() / unique("kestrivane-keychain-test");
        keychain_ = GetParam().make(scratch_);
        // Unique names keep runs apart in the shared test keyring.
        first_ = {KeychainItemClass::genericPassword, unique("com.kestrivane.test.tokens"), "vault"};
        // The three queries differ as little as possible: second_ shares the service of first_,
        // and third_ has the same account and a service that merely begins with that of first_. A
        // backend that ignored the account or matched by prefix would mix them up.
        second_ = {KeychainItemClass::genericPassword, first_.service, "other"};
        third_ = {KeychainItemClass::genericPassword, first_.service + ".x", "vault"};
    }
    void TearDown() override {
        if (keychain_) {
            // The results are ignored, as most tests have already removed their items or never
            // added them.
            for (const auto* query : {&first_, &second_, &third_})
                keychain_->remove(*query);
        }
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
    }

    // Gives nullopt for a missing item. A status other than success or not found also fails the
    // test, so an error cannot pass as absence when a caller compares with nullopt.
    std::optional<std::string> read(const KeychainQuery& query) {
        auto result = keychain_->copy(query);
        EXPECT_TRUE(result.status == keychainSuccess || result.status == keychainItemNotFound)
            << result.status;
        if (result.status != keychainSuccess)
            return std::nullopt;
        EXPECT_TRUE(result.data.has_value());
        return result.data ? std::optional<std::string>(std::string(result.data->view())) : std::nullopt;
    }

    std::filesystem::path scratch_;
    std::unique_ptr<Keychain> keychain_;
    KeychainQuery first_, second_, third_;
};

TEST_P(KeychainContract, MissingItemIsNotFoundForEveryCall) {
    auto copied = keychain_->copy(first_);
    EXPECT_EQ(copied.status, keychainItemNotFound);
    EXPECT_FALSE(copied.data.has_value());
    EXPECT_EQ(keychain_->update(first_, SecureBytes(std::string_view("x"))), keychainItemNotFound);
    EXPECT_EQ(keychain_->remove(first_), keychainItemNotFound);
    // A failed update creates nothing.
    EXPECT_EQ(keychain_->copy(first_).status, keychainItemNotFound);
}

TEST_P(KeychainContract, AddCopyUpdateRemove) {
    ASSERT_EQ(keychain_->add(first_, SecureBytes(std::string_view("[1]"))), keychainSuccess);
    EXPECT_EQ(read(first_), "[1]");
    EXPECT_EQ(keychain_->add(first_, SecureBytes(std::string_view("[2]"))), keychainDuplicateItem);
    EXPECT_EQ(read(first_), "[1]") << "a refused add leaves the item as it was";

    // The data grows and then shrinks. Writing "[]" over "[1,2,3]" without cutting off the rest
    // would leave "[],2,3]".
    ASSERT_EQ(keychain_->update(first_, SecureBytes(std::string_view("[1,2,3]"))), keychainSuccess);
    EXPECT_EQ(read(first_), "[1,2,3]");
    ASSERT_EQ(keychain_->update(first_, SecureBytes(std::string_view("[]"))), keychainSuccess);
    EXPECT_EQ(read(first_), "[]");

    ASSERT_EQ(keychain_->remove(first_), keychainSuccess);
    EXPECT_EQ(keychain_->copy(first_).status, keychainItemNotFound);
    EXPECT_EQ(keychain_->remove(first_), keychainItemNotFound);
}

TEST_P(KeychainContract, ItemsAreKeptApartByServiceAndAccount) {
    ASSERT_EQ(keychain_->add(first_, SecureBytes(std::string_view("first"))), keychainSuccess);
    ASSERT_EQ(keychain_->add(second_, SecureBytes(std::string_view("second"))), keychainSuccess);
    ASSERT_EQ(keychain_->add(third_, SecureBytes(std::string_view("third"))), keychainSuccess);
    // One neighbour is changed and the other removed before anything is read, so a call that
    // reached too many items would show in first_.
    ASSERT_EQ(keychain_->update(second_, SecureBytes(std::string_view("second, changed"))), keychainSuccess);
    ASSERT_EQ(keychain_->remove(third_), keychainSuccess);

    EXPECT_EQ(read(first_), "first");
    EXPECT_EQ(read(second_), "second, changed");
    EXPECT_EQ(read(third_), std::nullopt);
}

TEST_P(KeychainContract, DataComesBackByteForByte) {
    struct Case {
        const char* name;
        std::string data;
    };
    std::string large;
    for (int i = 0; i < 20'000; ++i)
        large += static_cast<char>('a' + i % 26);
    // The binary case needs its explicit length of 5, or it would end after "a". Its byte 0xff is
    // never valid in UTF-8, so a backend that handled data as text would not return it unchanged.
    const Case cases[] = {
        {"empty", ""},
        {"binary with zero bytes", std::string("a\0b\xff\x01", 5)},
        {"UTF-8 and escaped slash", "[{\"issuer\":\"Zürich \\/ Genève\"}]"},
        {"large", large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(keychain_->add(first_, SecureBytes(c.data)), keychainSuccess);
        EXPECT_EQ(read(first_), c.data);
        // The appended "!" makes the new value differ in each case; the empty item becomes "!".
        ASSERT_EQ(keychain_->update(first_, SecureBytes(c.data + "!")), keychainSuccess);
        EXPECT_EQ(read(first_), c.data + "!");
        // All cases use first_, so the item must go before the next add, which would otherwise be
        // a duplicate.
        ASSERT_EQ(keychain_->remove(first_), keychainSuccess);
    }
}

// What the vault's change path relies on: every matching item read, one item written back, and a
// stamp that tells an absent item from a present one.
TEST_P(KeychainContract, CopyAllReplaceAllAndTheItemStamp) {
    EXPECT_EQ(keychain_->copyAll(first_).status, keychainItemNotFound);
    // Like update, replaceAll changes what exists and creates nothing: the add below must still
    // find the name free.
    EXPECT_EQ(keychain_->replaceAll(first_, SecureBytes(std::string_view("[0]"))), keychainItemNotFound);
    // Absence has a stamp of its own, so a caller can compare it with a later stamp and notice
    // that an item has appeared.
    const auto absent = keychain_->itemStamp(first_);
    ASSERT_TRUE(absent.has_value());

    ASSERT_EQ(keychain_->add(first_, SecureBytes(std::string_view("[1]"))), keychainSuccess);
    auto all = keychain_->copyAll(first_);
    ASSERT_EQ(all.status, keychainSuccess);
    ASSERT_EQ(all.items.size(), 1u);
    EXPECT_EQ(all.items[0].view(), "[1]");
    const auto present = keychain_->itemStamp(first_);
    EXPECT_NE(present, absent);

    ASSERT_EQ(keychain_->replaceAll(first_, SecureBytes(std::string_view("[1,2]"))), keychainSuccess);
    EXPECT_EQ(read(first_), "[1,2]");
    EXPECT_EQ(keychain_->itemStamp(second_), keychain_->itemStamp(second_)) << "looking changes nothing";
    ASSERT_EQ(keychain_->remove(first_), keychainSuccess);
    // Only the difference from the present item's stamp is required; the stamp need not return to
    // the value it had before the add.
    EXPECT_NE(keychain_->itemStamp(first_), present);
}

// GoogleTest allows only letters, digits and underscores in these names, hence "SecretService" in
// one word.
std::string backendName(const ::testing::TestParamInfo<Backend>& backend) {
    return backend.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Backends, KeychainContract,
    ::testing::Values(Backend{"Memory", [](const auto&) { return std::make_unique<MemoryKeychain>(); }},
                      Backend{"File",
                              [](const auto& scratch) { return std::make_unique<FileKeychain>(scratch); }},
                      Backend{"SecretService",
                              [](const auto&) { return std::make_unique<SecretServiceKeychain>(); }, true}),
    backendName);

TEST(MemoryKeychain, ScriptedFailuresAnswerTheStatusAndChangeNothing) {
    MemoryKeychain keychain;
    KeychainQuery query{KeychainItemClass::genericPassword, "s", "a"};
    keychain.put(query, "kept");
    // Each call gets a different status, so an answer can come only from the script for that call.
    // The -1 shows that a status without a name here is passed on as well.
    keychain.failCalls(MemoryKeychain::Call::copy, -1);
    keychain.failCalls(MemoryKeychain::Call::update, keychainInteractionNotAllowed);
    keychain.failCalls(MemoryKeychain::Call::add, keychainIOError);
    keychain.failCalls(MemoryKeychain::Call::remove, keychainNotAvailable);

    EXPECT_EQ(keychain.copy(query).status, -1);
    EXPECT_EQ(keychain.update(query, SecureBytes(std::string_view("new"))), keychainInteractionNotAllowed);
    EXPECT_EQ(
        keychain.add({KeychainItemClass::genericPassword, "s", "b"}, SecureBytes(std::string_view("b"))),
        keychainIOError);
    EXPECT_EQ(keychain.remove(query), keychainNotAvailable);
    // peek looks at the stored item while copy is still set to fail.
    EXPECT_EQ(keychain.peek(query), "kept");
    EXPECT_EQ(keychain.itemCount(), 1u);
    EXPECT_EQ(keychain.callCount(MemoryKeychain::Call::update), 1);

    keychain.clearFailures();
    EXPECT_EQ(keychain.copy(query).status, keychainSuccess);
    // Both the failed and the successful copy are counted, and the peek in between is not.
    EXPECT_EQ(keychain.callCount(MemoryKeychain::Call::copy), 2);
}

} // namespace
} // namespace kestrivane::platform
