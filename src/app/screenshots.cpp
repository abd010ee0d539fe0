// Renders the app's screens in fixed states to PNG files, for the README and for a person to
// look at. Every scene runs over an in-memory keychain at a fixed moment, so the pictures are
// the same from run to run.

#include "app/KestrivaneAuthenticatorApp.h"
#include "broker/BrokerAuthenticationStore.h"
#include "platform/crypto/Ed25519.h"
#include "otp/AuthToken.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "vault/KeychainTokenStore.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QStyleHints>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QTimer>

#include <functional>
#include <iostream>

using namespace kestrivane;

namespace {

// A moment 18 seconds before a 30-second period ends and 3 seconds before a 45-second one ends.
constexpr double sceneTime = 1766049972.0;

// Builds a token without checking anything, so a scene can hold one whose secret does not decode.
// The id is new on each call: scenes that need one read it back from the model.
otp::AuthToken token(std::string issuer, std::string account, std::string secret, otp::AuthToken::Kind kind,
                     otp::AuthToken::Algorithm algorithm, std::int64_t digits, std::int64_t period, std::uint64_t counter = 0) {
    otp::AuthToken t;
    t.id = otp::Uuid::random();
    t.kind = kind;
    t.issuer = std::move(issuer);
    t.account = std::move(account);
    t.secretBase32 = std::move(secret);
    t.algorithm = algorithm;
    t.digits = digits;
    t.period = period;
    t.counter = counter;
    // Unix seconds are shifted by the reference date offset, the form createdAt is kept in. Every
    // token gets the same moment.
    t.createdAt = sceneTime - otp::referenceDateOffset;
    return t;
}

// Issuers in the scripts a user's services are named in: Latin with accents, Cyrillic, Greek,
// Chinese, Japanese, Korean and Arabic.
std::vector<otp::AuthToken> scriptTokens() {
    using K = otp::AuthToken::Kind;
    using A = otp::AuthToken::Algorithm;
    // The second and sixth tokens share secret, algorithm, digits and period, as do the third and
    // seventh, so equal codes in this picture are expected.
    return {
        token("Société Générale", "Zoë Ångström", "JBSWY3DPEHPK3PXP", K::totp, A::sha1, 6, 30),
        token("Яндекс", "мария@example.ru", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", K::totp, A::sha1, 6, 30),
        token("Ελληνικά Ταχυδρομεία", "μαρία", "KRSXG5CTMVRXEZLUKN2XAZLSKNSWG4TF", K::totp, A::sha1, 6, 30),
        token("支付宝", "李娜", "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U", K::totp, A::sha1, 6, 30),
        token("楽天カード", "さくら", "JBSWY3DPEHPK3PXP", K::totp, A::sha256, 6, 30),
        token("카카오뱅크", "김민준", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", K::totp, A::sha1, 6, 30),
        token("مصرف الراجحي", "فاطمة", "KRSXG5CTMVRXEZLUKN2XAZLSKNSWG4TF", K::totp, A::sha1, 6, 30),
    };
}

// Each token shows a different kind of row: a plain one, eight digits with SHA-256, a
// counter-based one at 41, a secret that is not Base32 (the alphabet has no "1"), and a 45-second
// period. For that last one sceneTime leaves 42 modulo 45, so its code is 3 seconds from changing.
std::vector<otp::AuthToken> sampleTokens() {
    using K = otp::AuthToken::Kind;
    using A = otp::AuthToken::Algorithm;
    return {
        token("GitHub", "mara.lind@example.com", "JBSWY3DPEHPK3PXP", K::totp, A::sha1, 6, 30),
        token("Northwind Bank", "Current account", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", K::totp, A::sha256, 8, 30),
        token("Fastmail", "mara@fastmail.example", "KRSXG5CTMVRXEZLUKN2XAZLSKNSWG4TF", K::hotp, A::sha1, 6, 30, 41),
        token("Legacy VPN", "mlind", "NOT-BASE32-1", K::totp, A::sha1, 6, 30),
        token("Payroll", "mara.lind", "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U", K::totp, A::sha1, 6, 45),
    };
}

// Runs the event loop for at least ms of real time, so that layout, animations and queued calls go
// on although the screens' clock stands still. Each pass returns when no event is left or after
// about 20 ms, so the wait may overrun by about one pass.
void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// One picture and the state it needs. The table in main() fills this by position, so a new field
// belongs at the end, with a default, and an entry that sets a late field must spell out those
// before it.
struct Scene {
    const char* file;
    const char* scheme;
    std::vector<otp::AuthToken> tokens;
    // Runs once the window is shown and has settled; null leaves the screen as it starts.
    std::function<void(QObject* window)> prepare;
    QSize size{420, 680};
    platform::KeychainStatus failLoad = platform::keychainSuccess; // the vault's read at start fails so
    const char* storageNotice = nullptr;
    // Sets the broker store's state before the window is made.
    std::function<void(broker::BrokerAuthenticationStore& broker)> prepareBroker{};
};

// An enrolment as one leaves the device: the settings naming a broker, tenant and device, and
// the legacy device key in the keychain.
void enrol(broker::BrokerAuthenticationStore& broker) {
    // The settings and the key go to the services the app was built with, which render() has in
    // memory, so an enrolment ends with its scene.
    broker.defaults().setString(broker::baseURLSetting, "https://broker.kestrivane.example");
    broker.defaults().setString(broker::tenantIdSetting, "northwind");
    broker.defaults().setString(broker::deviceIdSetting, "device-7f3a");
    broker.defaults().setString(broker::keyAlgorithmSetting, broker::ed25519Algorithm);
    broker.keys().savePrivateKey(crypto::generateEd25519PrivateKey());
}

// A complete sign-in request for the review screen, made up locally, with no broker asked.
broker::BrokerChallenge sampleChallenge() {
    broker::BrokerChallenge challenge;
    challenge.id = "chl_8Q2m";
    challenge.subject = {"northwind", "Northwind Traders", "acct-00917", "mara.lind@northwind.example"};
    challenge.context.clientDevice = "Firefox 133 on Fedora Linux";
    challenge.context.workspaceId = "ws-42";
    challenge.context.workspaceLabel = "Finance workspace";
    challenge.context.origin = "https://portal.northwind.example";
    challenge.context.ip = "203.0.113.7";
    challenge.context.location = "Lyon, FR";
    // Counted from the scene's stopped clock, not the real one: 1766049972 + 300 = 1766050272, so
    // five minutes are left however late the pictures are made.
    challenge.expiresUnix = static_cast<std::uint64_t>(sceneTime) + 300;
    challenge.displayDigest = "7F3A-91C2-44DE-0B8E";
    return challenge;
}

// Makes one picture with a keychain and an app of its own, so nothing a scene changes in its vault
// reaches the next. The order matters: vault contents, failures and broker state come before
// show(), while prepare needs the loaded window. False means that the window did not load or the
// file was not written.
bool render(const Scene& scene, const QDir& out) {
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    // The item must sit under the service and account KeychainTokenStore uses by default, or the
    // app would find no list.
    keychain->put({platform::KeychainItemClass::genericPassword, vault::KeychainTokenStore::defaultService(),
                   vault::KeychainTokenStore::defaultAccount()},
                  otp::encodeTokenList(scene.tokens));
    // The variable belongs to the whole process, so every scene sets it anew; otherwise it would
    // keep the scheme of the scene before.
    qputenv("KESTRIVANE_APPEARANCE", scene.scheme);

    // Set after the list was stored and before the app is made, so that the app's first read
    // already meets this status.
    if (scene.failLoad != platform::keychainSuccess)
        keychain->failCalls(platform::MemoryKeychain::Call::copy, scene.failLoad);
    // A failing read stays failing: the app's watch would otherwise read the list a moment later.
    app::KestrivaneAuthenticatorApp app(keychain);
    if (scene.storageNotice)
        app.store().setStorageNotice(QString::fromUtf8(scene.storageNotice));
    if (scene.prepareBroker)
        scene.prepareBroker(app.broker());
    if (!app.show(sceneTime))
        return false;
    // show() only checks that some root object was loaded; this is still null when that root is
    // not a QQuickWindow.
    QQuickWindow* window = app.window();
    if (!window)
        return false;
    // A size below the window's least width stands for "the least width".
    window->resize(scene.size.expandedTo(QSize(window->minimumWidth(), 0)));
    // Raised far enough that a copy confirmation started by the scene is still up when the window
    // is grabbed.
    QQmlProperty(window, QStringLiteral("content.codes.tokens.copyConfirmationInterval")).write(60'000);
    // Lets the new size and the first layout take effect before prepare reaches into the items.
    settle(150);
    if (scene.prepare)
        scene.prepare(window);
    // What prepare opened must be laid out first, because the minimum width read next may depend
    // on it. A scene of width 1 always takes the resize below; one of 420 does so only if the
    // minimum has grown past that.
    settle(200);
    // The least width may have grown with what the scene opened.
    if (scene.size.width() < window->minimumWidth())
        window->resize(window->minimumWidth(), scene.size.height());
    // Gives the last resize and any running transition time to finish, so the picture does not
    // catch them halfway.
    settle(400);

    // The image is in device pixels: on a display with a scale factor of 2, a 420 by 680 window
    // gives 840 by 1360.
    const QImage image = window->grabWindow();
    const QString path = out.filePath(QString::fromLatin1(scene.file));
    // The format follows from the file name's ending.
    if (!image.save(path)) {
        std::cerr << "could not write " << path.toStdString() << '\n';
        return false;
    }
    std::cout << path.toStdString() << '\n';
    return true;
}

// Calls a method without arguments by name. The result is dropped: if no such method exists, Qt
// prints a warning and the scene is rendered without that step.
void invoke(QObject* object, const char* method) {
    QMetaObject::invokeMethod(object, method);
}

} // namespace

// Fixes the font and the cursor for the whole process, defines the steps that bring a window into
// each state, then renders the table in order. Returns 1 if the output directory cannot be made or
// a scene fails.
int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    // A desktop at its common 11-point font (15 pixels): the pictures do not depend on the
    // machine that renders them.
    QFont desktopFont(QStringLiteral("DejaVu Sans"));
    // Given in pixels, the size does not change with the screen's DPI, as points would: 11 points
    // at 96 DPI are 11 * 96 / 72, about 14.7 pixels.
    desktopFont.setPixelSize(15);
    QGuiApplication::setFont(desktopFont);
    // A steady text cursor: the pictures do not depend on the moment of its blink.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    // The default is relative to the working directory, so without an argument the program is
    // meant to be run from the directory that holds docs.
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots"));
    // mkpath also makes missing parents and succeeds when the directory is already there.
    if (!QDir().mkpath(out.path())) {
        std::cerr << "cannot create " << out.path().toStdString() << '\n';
        return 1;
    }

    const auto copyFirst = [](QObject* window) {
        auto* model = qobject_cast<QAbstractItemModel*>(
            QQmlProperty(window, QStringLiteral("content.codes.tokens")).read().value<QObject*>());
        // roleNames() maps role numbers to names, so key() looks up the number for "tokenId"
        // backwards. That spares this code from knowing the model's role values.
        const QString id = model->data(model->index(0, 0), model->roleNames().key("tokenId")).toString();
        QMetaObject::invokeMethod(model, "copyCode", Q_ARG(QString, id));
    };
    // The wait is part of the step, because showError reads the sheet's contents straight after
    // opening it.
    const auto openSheet = [](QObject* window) {
        invoke(QQmlProperty(window, QStringLiteral("content.codes.addSheet")).read().value<QObject*>(), "open");
        settle(400);
    };
    const auto showError = [openSheet](QObject* window) {
        openSheet(window);
        QObject* sheet = QQmlProperty(window, QStringLiteral("content.codes.addSheet")).read().value<QObject*>();
        // Goes from the sheet to its loaded content and on to the form; each exists only once the
        // sheet has been opened and has settled.
        QObject* view = sheet->property("contentItemLoaded").value<QObject*>();
        QObject* form = view->property("form").value<QObject*>();
        form->setProperty("issuer", QStringLiteral("Example"));
        form->setProperty("account", QStringLiteral("mara@example.com"));
        // The final "1" is outside the Base32 alphabet (A to Z and 2 to 7), which gives the save
        // something to complain about; the spaces only group the characters.
        form->setProperty("secret", QStringLiteral("JBSW Y3DP EHPK 3PX1"));
        invoke(form, "saveManual");
    };

    // The keyboard on the first row's copy button: its focus ring and its tooltip.
    const auto focusCopy = [](QObject* window) {
        auto* list = QQmlProperty(window, QStringLiteral("content.codes.list")).read().value<QQuickItem*>();
        // The rows belong to the list's item tree, not to its object tree.
        std::function<QQuickItem*(QQuickItem*)> find = [&find](QQuickItem* item) -> QQuickItem* {
            // Depth first, so the first match in item order wins. The lambda calls itself through
            // the std::function it captures by reference, which is sound because find is only used
            // inside focusCopy.
            if (item->objectName() == QLatin1String("copyButton"))
                return item;
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = find(child))
                    return found;
            return nullptr;
        };
        QQuickItem* copy = list ? find(list) : nullptr;
        // The tab reason matters: Qt Quick Controls show keyboard focus for it, but not for focus
        // given by a click. Without a button the scene goes on unfocused.
        if (copy)
            copy->forceActiveFocus(Qt::TabFocusReason);
        // Longer than the other waits, so that a tooltip with a delay has time to appear.
        settle(900);
    };

    const auto codesView = [](QObject* window) {
        return QQmlProperty(window, QStringLiteral("content.codes")).read().value<QObject*>();
    };
    // Builds a prepare step for one query. The inner lambda keeps its own copy of the text, since
    // it runs long after this call has returned. In sampleTokens() "ex" occurs in two accounts,
    // and "nothing" in no issuer or account.
    const auto search = [codesView](const QString& query) {
        return [codesView, query](QObject* window) {
            QObject* codes = codesView(window);
            invoke(codes, "showSearch");
            QQmlProperty(codes, QStringLiteral("searchBar.text")).write(query);
        };
    };
    // Reads the id at row 1, the second row counting from 0, while copyFirst works on row 0.
    const auto firstTokenId = [](QObject* window) {
        auto* model = qobject_cast<QAbstractItemModel*>(
            QQmlProperty(window, QStringLiteral("content.codes.tokens")).read().value<QObject*>());
        return model->data(model->index(1, 0), model->roleNames().key("tokenId")).toString();
    };
    const auto showMenu = [codesView, firstTokenId](QObject* window) {
        QObject* codes = codesView(window);
        auto* list = QQmlProperty(codes, QStringLiteral("list")).read().value<QQuickItem*>();
        // Functions written in QML take untyped parameters as QVariant, so each argument is
        // wrapped in one; with its plain type Qt would not find a matching method.
        QMetaObject::invokeMethod(codes, "openMenuFor", Q_ARG(QVariant, firstTokenId(window)),
                                  Q_ARG(QVariant, QVariant::fromValue<QObject*>(list)), Q_ARG(QVariant, 180.0),
                                  Q_ARG(QVariant, 150.0));
    };
    const auto showEdit = [codesView, firstTokenId](QObject* window) {
        QMetaObject::invokeMethod(codesView(window), "editToken", Q_ARG(QVariant, firstTokenId(window)));
        settle(400);
    };
    const auto showUndo = [codesView, firstTokenId](QObject* window) {
        QObject* codes = codesView(window);
        // Lengthened before the deletion, so that the notice it brings up already has the long
        // timeout and outlasts the waits in render().
        QQmlProperty(codes, QStringLiteral("undoNotice.timeout")).write(60'000);
        QMetaObject::invokeMethod(codes, "deleteToken", Q_ARG(QVariant, firstTokenId(window)));
    };
    // Needs no wait of its own, unlike openSheet, because nothing here touches the sheet's
    // contents afterwards.
    const auto showShortcuts = [codesView](QObject* window) {
        invoke(QQmlProperty(codesView(window), QStringLiteral("shortcutsSheet")).read().value<QObject*>(), "open");
    };

    // Also serves the broker scenes: prepareBroker has set their state by then, and this only
    // brings the tab into view.
    const auto showSignIn = [](QObject* window) {
        QQmlProperty(window, QStringLiteral("content.currentTab")).write(1);
    };
    const auto showScanner = [showSignIn](QObject* window) {
        showSignIn(window);
        settle(200);
        QObject* approval = QQmlProperty(window, QStringLiteral("content.signIn.approval")).read().value<QObject*>();
        // A scanner that waits for a code, as one does with a camera attached: the sheet stays.
        auto* engine = qmlEngine(approval);
        // Made in the engine approval belongs to, and parented to it so that both are deleted
        // together.
        auto* waiting = new QQmlComponent(engine, approval);
        // The component declares the signals code and failure but emits neither, so it reports no
        // result while the picture is taken.
        waiting->setData("import QtQuick\nRectangle { color: \"black\"; signal code(string text); signal failure(string message) }",
                         QUrl());
        // The component has to be in place before showingScanner is set, since that is what opens
        // the sheet.
        approval->setProperty("scannerComponent", QVariant::fromValue(waiting));
        approval->setProperty("showingScanner", true);
    };
    const auto enrolled = [](broker::BrokerAuthenticationStore& broker) { enrol(broker); };
    // Sets the flag directly, with no request started, so the picture does not depend on how long
    // a broker takes to answer.
    const auto busy = [](broker::BrokerAuthenticationStore& broker) {
        enrol(broker);
        broker.setBusy(true);
    };
    // Enrols first, then publishes the challenge and its status text, as separate pieces of state.
    const auto review = [](broker::BrokerAuthenticationStore& broker) {
        enrol(broker);
        broker.setChallenge(sampleChallenge());
        broker.setStatus(QString::fromUtf8(broker::reviewStatus));
    };
    // Sets the message itself; no code is scanned to get it.
    const auto failed = [](broker::BrokerAuthenticationStore& broker) {
        enrol(broker);
        broker.setError(QStringLiteral("The QR code does not match the enrolled Kestrivane Broker."));
    };

    // Fields follow the order in Scene, which is why the broker scenes repeat the default size,
    // status and null notice to reach prepareBroker. The locked scenes still store the sample
    // tokens: it is the read that fails, not the vault that is empty.
    const std::vector<Scene> scenes{
        {"empty-light.png", "light", {}, nullptr},
        {"empty-dark.png", "dark", {}, nullptr},
        {"codes-light.png", "light", sampleTokens(), nullptr},
        {"codes-dark.png", "dark", sampleTokens(), nullptr},
        {"codes-copied-light.png", "light", sampleTokens(), copyFirst},
        {"codes-keyboard-light.png", "light", sampleTokens(), focusCopy},
        {"add-token-light.png", "light", sampleTokens(), openSheet},
        {"add-token-error-light.png", "light", sampleTokens(), showError},
        {"add-token-dark.png", "dark", sampleTokens(), openSheet},
        {"codes-wide-light.png", "light", sampleTokens(), nullptr, QSize(900, 560)},
        {"codes-narrow-light.png", "light", sampleTokens(), nullptr, QSize(1, 680)},
        {"add-token-narrow-light.png", "light", sampleTokens(), openSheet, QSize(1, 680)},
        {"codes-scripts-light.png", "light", scriptTokens(), nullptr, QSize(420, 1000)},
        {"sign-in-light.png", "light", sampleTokens(), showSignIn},
        {"sign-in-dark.png", "dark", sampleTokens(), showSignIn},
        {"sign-in-enrolled-light.png", "light", sampleTokens(), showSignIn, {420, 680}, platform::keychainSuccess, nullptr, enrolled},
        {"sign-in-enrolled-dark.png", "dark", sampleTokens(), showSignIn, {420, 680}, platform::keychainSuccess, nullptr, enrolled},
        {"sign-in-busy-light.png", "light", sampleTokens(), showSignIn, {420, 680}, platform::keychainSuccess, nullptr, busy},
        {"sign-in-busy-dark.png", "dark", sampleTokens(), showSignIn, {420, 680}, platform::keychainSuccess, nullptr, busy},
        {"sign-in-review-light.png", "light", sampleTokens(), showSignIn, {420, 680}, platform::keychainSuccess, nullptr, review},
        {"sign-in-review-dark.png", "dark", sampleTokens(), showSignIn, {420, 680}, platform::keychainSuccess, nullptr, review},
        {"sign-in-error-light.png", "light", sampleTokens(), showSignIn, {420, 680}, platform::keychainSuccess, nullptr, failed},
        {"sign-in-error-dark.png", "dark", sampleTokens(), showSignIn, {420, 680}, platform::keychainSuccess, nullptr, failed},
        {"scanner-light.png", "light", sampleTokens(), showScanner},
        {"scanner-dark.png", "dark", sampleTokens(), showScanner},
        {"codes-search-light.png", "light", sampleTokens(), search(QStringLiteral("ex"))},
        {"codes-search-none-light.png", "light", sampleTokens(), search(QStringLiteral("nothing"))},
        {"codes-search-dark.png", "dark", sampleTokens(), search(QStringLiteral("ex"))},
        {"codes-menu-light.png", "light", sampleTokens(), showMenu},
        {"codes-menu-dark.png", "dark", sampleTokens(), showMenu},
        {"edit-token-light.png", "light", sampleTokens(), showEdit},
        {"codes-undo-light.png", "light", sampleTokens(), showUndo},
        {"codes-undo-dark.png", "dark", sampleTokens(), showUndo},
        {"shortcuts-light.png", "light", sampleTokens(), showShortcuts},
        {"vault-locked-light.png", "light", sampleTokens(), nullptr, QSize(420, 680), platform::keychainInteractionNotAllowed},
        {"vault-locked-dark.png", "dark", sampleTokens(), nullptr, QSize(420, 680), platform::keychainInteractionNotAllowed},
        {"vault-unencrypted-light.png", "light", sampleTokens(), nullptr, QSize(420, 680), platform::keychainSuccess,
         "No Secret Service answered, so your tokens are kept unencrypted in the file "
         "/home/mara/.local/share/kestrivane-authenticator/keychain/"
         "genp_com.kestrivane.authenticator.tokens_vault.item, protected only by its file permissions."},
    };
    // Stops at the first scene that fails; the files written before it stay.
    for (const Scene& scene : scenes)
        if (!render(scene, out))
            return 1;
    return 0;
}
