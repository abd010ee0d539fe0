/*
 * Runs two settings stores, one in memory and one on an INI file, through shared parameterised
 * tests, then checks what is particular to the file store and to the directory it lives in. The
 * fixture builds a fresh store per case from a table of factories, so no value carries over
 * between cases. File store tests open several instances on one path to see whether a write
 * reaches the disk and the other instances. Directory tests steer the result through environment
 * variables, which belong to the whole process, so a guard object restores them at the end of the
 * scope.
 */
#include "platform/settings/MemorySettings.h"
#include "platform/settings/QSettingsStore.h"
#include "platform/settings/StateDirectory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace kestrivane::platform {
namespace {

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
public:
    // A null value unsets the variable instead of setting it. The old value is copied before the
    // change, because the pointer from getenv may not survive a later setenv.
    ScopedEnv(const char* name, const char* value)
        : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Held as a pointer, not a copy, so the name must outlive the guard; a string literal does.
    const char* name_;
    // Empty optional means the variable was unset before, which is not the same as set to an empty
    // string.
    std::optional<std::string> old_;
};

// One row of the contract table: the name becomes the suffix of the test's name, and the factory
// receives a directory that the memory store ignores.
struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<Settings>(const QString& directory)> make;
};

const StoreKind storeKinds[] = {
    {"memory", [](const QString&) { return std::make_unique<MemorySettings>(); }},
    {"ini", [](const QString& dir) { return std::make_unique<QSettingsStore>(dir + "/settings.ini"); }},
};

class SettingsContract : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        store_ = GetParam().make(dir_.path());
    }
    // Declared before the store so that it is destroyed after it: the directory must still exist
    // while the store shuts down.
    QTemporaryDir dir_;
    std::unique_ptr<Settings> store_;
};

TEST_P(SettingsContract, AbsentUntilWrittenThenReplacedThenRemoved) {
    EXPECT_EQ(store_->string("brokerBaseURL"), std::nullopt);
    store_->setString("brokerBaseURL", "https://broker.example");
    EXPECT_EQ(store_->string("brokerBaseURL"), "https://broker.example");
    store_->setString("brokerBaseURL", "https://other.example:8443/base");
    EXPECT_EQ(store_->string("brokerBaseURL"), "https://other.example:8443/base");
    store_->remove("brokerBaseURL");
    EXPECT_EQ(store_->string("brokerBaseURL"), std::nullopt);
    store_->remove("brokerBaseURL"); // removing what is not there is no failure
    EXPECT_EQ(store_->string("brokerBaseURL"), std::nullopt);
}

TEST_P(SettingsContract, KeysAreIndependentAndCaseSensitive) {
    store_->setString("brokerTenantId", "tenant");
    store_->setString("brokerDeviceId", "device");
    // The same letters in lower case must miss, which would fail in a store that folds case.
    EXPECT_EQ(store_->string("brokertenantid"), std::nullopt);
    store_->remove("brokerTenantId");
    EXPECT_EQ(store_->string("brokerDeviceId"), "device");
}

// Values the enrolment writes and values a broker could send back: each must come back exactly.
const char* const awkwardValues[] = {
    "",                         // an empty string is a present value
    "a, b, c",                  // INI files read bare commas as a list
    "@Variant(\\0\\0\\0\\x7f)", // QSettings' own escape syntax
    "\"quoted\"",
    "line\nbreak\ttab",
    "  padded  ",
    "semi;colon=equals#hash",
    "back\\slash/and/slash",
    "Zm9vYmFy+/==",
    "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x91", // UTF-8 beyond Latin-1
    "true",
    "18446744073709551615",
};

TEST_P(SettingsContract, AwkwardValuesComeBackExactly) {
    for (const char* value : awkwardValues) {
        // The same key is overwritten in each round, so a dropped write would show up as the
        // previous round's value.
        store_->setString("brokerTenantId", value);
        EXPECT_EQ(store_->string("brokerTenantId"), std::string(value)) << value;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, SettingsContract, testing::ValuesIn(storeKinds),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(QSettingsStore, ValuesSurviveANewInstanceAndReachAnotherAtOnce) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/state/settings.ini"; // the directory is made on first write
    QSettingsStore writer(path);
    QSettingsStore reader(path);
    // This read comes before the write on purpose: a reader that kept its first answer would still
    // report the value as absent below.
    EXPECT_EQ(reader.string("brokerDeviceId"), std::nullopt);

    writer.setString("brokerDeviceId", "ios-0f8e");
    writer.setString("brokerTenantId", "");
    EXPECT_EQ(reader.string("brokerDeviceId"), "ios-0f8e");
    writer.remove("brokerDeviceId");
    EXPECT_EQ(reader.string("brokerDeviceId"), std::nullopt);

    QSettingsStore later(path);
    // A stored empty string comes back as present from a new instance, not as nullopt.
    EXPECT_EQ(later.string("brokerTenantId"), "");
    EXPECT_TRUE(QFile::exists(path));
}

TEST(QSettingsStore, HandWrittenNonTextValuesAreNotSettings) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/settings.ini";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // QSettings parses "a, b" as a list of two strings and the @ByteArray form as a byte array.
    // Neither is a plain string, so both keys must read as absent, while ed25519 is plain text and
    // is returned.
    file.write(
        "[General]\nbrokerKeyAlgorithm=ed25519\nbrokerTenantId=a, b\nbrokerDeviceId=@ByteArray(xyz)\n");
    // Closing flushes the text to disk before the store opens the same path.
    file.close();

    QSettingsStore store(path);
    EXPECT_EQ(store.string("brokerKeyAlgorithm"), "ed25519");
    EXPECT_EQ(store.string("brokerTenantId"), std::nullopt);
    EXPECT_EQ(store.string("brokerDeviceId"), std::nullopt);
}

TEST(QSettingsStore, AWriteThatCannotReachTheDiskThrowsAndKeepsTheFile) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/settings.ini";
    {
        QSettingsStore store(path);
        store.setString("brokerBaseURL", "https://broker.example");
    }
    // A regular file where the directory of the settings file should be: nothing can be written.
    QFile blocker(dir.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Construction on the unusable path must not throw; the failure belongs to the first write.
    QSettingsStore broken(dir.path() + "/blocked/settings.ini");
    try {
        broken.setString("brokerBaseURL", "https://evil.example");
        FAIL() << "a write that failed must not be reported as done";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.domain(), settingsErrorDomain);
        EXPECT_EQ(error.description(), "The settings could not be saved.");
    }
    EXPECT_EQ(broken.string("brokerBaseURL"), std::nullopt); // the failed value is not served either
    // A second write fails in the same way, so the first failure leaves no state that would let a
    // later one pass as done.
    EXPECT_THROW(broken.setString("brokerTenantId", "t"), SettingsError);
    EXPECT_EQ(broken.string("brokerTenantId"), std::nullopt);

    QSettingsStore intact(path);
    EXPECT_EQ(intact.string("brokerBaseURL"), "https://broker.example");

    // Once the disk takes writes again, the same store writes again.
    ASSERT_TRUE(QFile::remove(dir.path() + "/blocked"));
    broken.setString("brokerTenantId", "tenant");
    EXPECT_EQ(QSettingsStore(dir.path() + "/blocked/settings.ini").string("brokerTenantId"), "tenant");
    // The value refused earlier must not be written along with the later successful one, so this
    // key stays absent.
    EXPECT_EQ(broken.string("brokerBaseURL"), std::nullopt);
}

TEST(StateDirectory, KestrivaneHomeWinsOverXdg) {
    QTemporaryDir dir;
    // The byte array behind this pointer is gone after this statement. That is fine because setenv
    // copies the value and the guard keeps the name alone.
    const ScopedEnv home("KESTRIVANE_HOME", dir.path().toUtf8().constData());
    EXPECT_EQ(stateDirectory(), QDir::cleanPath(dir.path()));

    // Built without a path, so it takes the state directory; the guard above must already be in
    // place.
    QSettingsStore store;
    EXPECT_EQ(store.filePath(), QDir::cleanPath(dir.path()) + "/settings.ini");
    store.setString("brokerKeyAlgorithm", "ed25519");
    EXPECT_TRUE(QFile::exists(dir.path() + "/settings.ini"));
}

TEST(StateDirectory, FallsBackToTheXdgConfigDirectory) {
    QTemporaryDir dir;
    // Unset explicitly, since a value inherited from the developer's shell would win over the XDG
    // directory.
    const ScopedEnv home("KESTRIVANE_HOME", nullptr);
    const ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().toUtf8().constData());
    EXPECT_EQ(stateDirectory(), QDir::cleanPath(dir.path()) + "/kestrivane-authenticator");

    // An empty value counts as unset. This second guard on the same variable is destroyed first
    // and restores the unset state, then the outer guard restores the original.
    const ScopedEnv emptyHome("KESTRIVANE_HOME", "");
    EXPECT_EQ(stateDirectory(), QDir::cleanPath(dir.path()) + "/kestrivane-authenticator");
}

} // namespace
} // namespace kestrivane::platform
