// The app's start, in process and offscreen: the broker store is made with the token store and
// handed to the window, reading no setting and touching no keychain item until a screen asks.

#include "app/KestrivaneAuthenticatorApp.h"
#include "platform/hardwarekeys/UnavailableHardwareKeyStore.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "platform/random/OpenSslRandom.h"
#include "platform/settings/MemorySettings.h"

#include <QGuiApplication>
#include <QQmlProperty>
#include <QQuickWindow>
#include <gtest/gtest.h>
#include <memory>

using namespace kestrivane;

namespace {

// Settings that count every look and change.
class CountingSettings final : public platform::Settings {
public:
    std::optional<std::string> string(std::string_view key) const override {
        ++calls;
        return inner.string(key);
    }
    void setString(std::string_view key, std::string_view value) override {
        ++calls;
        inner.setString(key, value);
    }
    void remove(std::string_view key) override {
        ++calls;
        inner.remove(key);
    }
    void apply(std::span<const platform::SettingChange> changes) override {
        ++calls;
        inner.apply(changes);
    }
    std::unique_ptr<platform::SettingsLock> tryLock() override {
        ++calls;
        return inner.tryLock();
    }
    mutable int calls = 0;
    platform::MemorySettings inner;
};

// Nothing may be sent at start.
class NoHttp final : public platform::HttpClient {
public:
    QCoro::Task<platform::HttpResponse> post(std::string, std::vector<platform::HttpHeader>, std::string,
                                             platform::HttpTimeouts) override {
        ++posts;
        throw platform::HttpTransportError(platform::httpErrorDomain, -1, "no request at start");
    }
    int posts = 0;
};

TEST(AppStart, MakesTheBrokerStoreWithoutReadingOrTouchingAnything) {
    // The broker's keychain apart from the vault's, so that whatever it is asked is its own.
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    auto brokerKeychain = std::make_shared<platform::MemoryKeychain>();
    app::BrokerServices services;
    services.keychain = brokerKeychain;
    auto settings = std::make_unique<CountingSettings>();
    CountingSettings* counted = settings.get();
    services.settings = std::move(settings);
    services.hardware = std::make_unique<platform::UnavailableHardwareKeyStore>();
    auto http = std::make_unique<NoHttp>();
    NoHttp* sent = http.get();
    services.http = std::move(http);
    services.random = std::make_unique<platform::OpenSslRandom>();
    services.deviceInfo = std::make_unique<platform::FixedDeviceInfo>("host", "Debian GNU/Linux 12", "0.1.0");

    app::KestrivaneAuthenticatorApp app(keychain, std::move(services));
    ASSERT_TRUE(app.show());
    QCoreApplication::processEvents();

    EXPECT_EQ(counted->calls, 0) << "no setting was read";
    for (const auto call : {platform::MemoryKeychain::Call::copy, platform::MemoryKeychain::Call::add,
                            platform::MemoryKeychain::Call::update, platform::MemoryKeychain::Call::remove})
        EXPECT_EQ(brokerKeychain->callCount(call), 0) << "no keychain item was touched";
    EXPECT_EQ(sent->posts, 0);

    // The window's screens hold that very store, and the app starts on "Codes".
    QQuickWindow* window = app.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(QQmlProperty(window, "broker").read().value<QObject*>(), &app.broker());
    EXPECT_EQ(QQmlProperty(window, "content.currentTab").read().toInt(), 0);

    // A link opened into the app reaches the store; the tab stays.
    app.openUrl(QStringLiteral("otpauth://totp/Example?secret=JBSWY3DPEHPK3PXP"));
    EXPECT_EQ(app.broker().error(), QStringLiteral("This is not a Kestrivane Authenticator link."));
    EXPECT_EQ(QQmlProperty(window, "content.currentTab").read().toInt(), 0);
    EXPECT_EQ(app.store().tokens().size(), 0u);
}

TEST(AppStart, URLsOpenedBeforeTheWindowWaitForIt) {
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    app::KestrivaneAuthenticatorApp app(keychain);
    app.openUrl(QStringLiteral("kestrivaneauth://no-such-kind"));
    EXPECT_EQ(app.broker().error(), std::nullopt);
    ASSERT_TRUE(app.show());
    EXPECT_EQ(app.broker().error(), QStringLiteral("This Kestrivane link type is not supported."));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
