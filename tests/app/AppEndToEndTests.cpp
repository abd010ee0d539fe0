// The installed-program path from end to end: the app under Xvfb on a private session bus, with
// the test broker over TLS. Links reach the running app the ways a desktop hands them over (a
// second `kestrivane-authenticator LINK`, `gio open` and `xdg-open` through the desktop file), and
// the screen is read and pressed through AT-SPI, as a screen reader or UI automation does.

#include "broker/EnrolmentEndpoint.h"
#include "broker/Fixtures.h"
#include "broker/TestBroker.h"
#include "broker/TestCertificates.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kestrivane;
using testsupport::challengeJson;
using testsupport::EnrolmentEndpoint;
using testsupport::percentEncoded;
using testsupport::TemporaryDirectory;
using testsupport::TestBroker;

namespace {

// The name under which the probe looks for the app among the accessible applications of the
// session.
const QString appName = QStringLiteral("kestrivane-authenticator");

// The outcome of run(). An exitCode of -1 covers a program that did not start, did not end in time
// or crashed; err then holds a message for the first two cases, and milliseconds stays 0 for them.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
    qint64 milliseconds = 0;
};

// Runs a program to its end (a bound, not a measurement: one that hangs fails the test).
ProgramRun run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
               int boundMs = 60'000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10'000))
        return {-1, {}, QStringLiteral("could not start ") + program};
    // A program that reads its standard input sees the end of it at once instead of waiting until
    // the bound runs out.
    process.closeWriteChannel();
    if (!process.waitForFinished(boundMs)) {
        // The second wait collects the killed process, so that what it had printed can still be
        // returned. Its own error output is replaced by the message.
        process.kill();
        process.waitForFinished();
        return {-1, QString::fromUtf8(process.readAllStandardOutput()), QStringLiteral("did not finish")};
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1
    // and cannot pass a check for 0.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()), timer.elapsed()};
}

// A line of the display-number or bus-address kind that a starting server prints.
QString firstLine(QProcess& process, int boundMs) {
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Each round waits at most 200 ms, so a server that dies early ends the loop long before
    // boundMs. A wait that merely timed out while the process still runs reads nothing and goes
    // round again. The line may arrive in pieces, which is why the output is gathered until a
    // newline is in it.
    while (!out.contains('\n') && timer.elapsed() < boundMs)
        if (!process.waitForReadyRead(200) && process.state() != QProcess::Running)
            break;
        else
            out += process.readAllStandardOutput();
    return QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
}

// One line of the probe's tree output: an element as assistive technologies see it. Elements that
// are not showing are listed too, so the helpers below check that flag themselves.
struct AccessibleNode {
    QString role;
    QString name;
    QString text;
    bool showing = false;
    bool enabled = false;
    // Position and size on the screen as x, y, width, height, in the order click() reads them.
    // Empty when the node was built without them.
    std::vector<int> extents;
};

// A desktop session of its own: an X server, a session bus with the accessibility bus, and a home.
class DesktopSession {
public:
    DesktopSession() {
        const std::filesystem::path home = root_.path() / "home";
        const std::filesystem::path runtime = root_.path() / "runtime";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        // The XDG base directory specification asks for a runtime directory that its owner alone
        // can access.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

        // Starts from the caller's environment and takes out what would lead programs to the
        // caller's own display, session bus or keyring, or change how the app starts.
        environment_ = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP",
              "DESKTOP_SESSION", "KESTRIVANE_PKCS11_MODULE", "KESTRIVANE_QUIT_AFTER_FIRST_FRAME",
              "QT_QPA_PLATFORM", "GNOME_KEYRING_CONTROL"})
            environment_.remove(QString::fromLatin1(name));
        environment_.insert("HOME", QString::fromStdString(home.string()));
        environment_.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        environment_.insert("XDG_CONFIG_HOME", QString::fromStdString((home / ".config").string()));
        environment_.insert("XDG_DATA_HOME", QString::fromStdString((home / ".local/share").string()));
        // The system directories stay in the list so that the private bus still finds installed
        // service files, among them the one that starts the accessibility bus.
        environment_.insert("XDG_DATA_DIRS", QString::fromStdString((home / ".local/share").string()) +
                                                 QStringLiteral(":/usr/local/share:/usr/share"));

        xvfb_.setProcessEnvironment(environment_);
        // With -displayfd the server picks a free display number itself and prints it on
        // descriptor 1, so parallel runs do not collide: a printed 99 becomes the display ":99".
        // With -noreset it keeps its state when the last client leaves, which happens here as
        // short-lived tools come and go.
        xvfb_.start("Xvfb",
                    {"-displayfd", "1", "-screen", "0", "800x900x24", "-nolisten", "tcp", "-noreset"});
        display_ = QStringLiteral(":") + firstLine(xvfb_, 20'000);
        environment_.insert("DISPLAY", display_);

        // The bus gets its environment after DISPLAY has been set, because the services it starts
        // on demand inherit that environment.
        bus_.setProcessEnvironment(environment_);
        bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        busAddress_ = firstLine(bus_, 20'000);
        environment_.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
        // Qt keeps bus connections by name within a process, so the object's address goes into the
        // name to keep two sessions apart.
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            busAddress_, QStringLiteral("e2e-") + QString::number(qintptr(this))));
        // The accessibility bus, started before the app so that the app finds it at start.
        if (connection_->isConnected())
            connection_->call(
                QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
                QDBus::Block, 20'000);
    }

    ~DesktopSession() {
        // Gives the connection's name back to Qt. A later session may be created at the same
        // address, and would otherwise be handed this old connection instead of one to its own
        // bus.
        if (connection_)
            QDBusConnection::disconnectFromBus(connection_->name());
        // Each server is asked to end first and killed after five seconds. The last wait makes
        // sure that neither still runs when the members, with the directory they work in, are
        // destroyed.
        for (QProcess* process : {&bus_, &xvfb_}) {
            process->terminate();
            if (!process->waitForFinished(5'000))
                process->kill();
            process->waitForFinished();
        }
    }

    // Tells whether the constructor got through, since it reports no failure itself. The display
    // needs more than one character because the colon is put in front even when Xvfb printed
    // nothing.
    bool ready() const {
        return display_.size() > 1 && !busAddress_.isEmpty() && connection_ && connection_->isConnected();
    }
    const QProcessEnvironment& environment() const { return environment_; }
    QDBusConnection& bus() { return *connection_; }
    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path home() const { return root_.path() / "home"; }

    bool nameOwned(const QString& name) {
        return connection_->interface()->isServiceRegistered(name).value();
    }

    // The probe, as assistive technologies reach the app: through the session's accessibility bus.
    ProgramRun probe(const QStringList& arguments, int boundMs = 60'000) {
        // Runs with the session's DISPLAY and bus address, so the script sees the applications of
        // this session and not those of the desktop the tests were started from.
        return run(QStringLiteral("/usr/bin/python3"), QStringList{KESTRIVANE_ATSPI_PROBE} + arguments,
                   environment_, boundMs);
    }
    bool waitForText(const QString& text, int seconds = 30) {
        // The probe does the waiting and is given 30 seconds more than it was asked to wait. With
        // the default it waits 30 seconds and is stopped after 60'000 ms, so a text that never
        // appears ends as the probe's own failure and not as a killed process.
        return probe({"wait", appName, text, QString::number(seconds)}, (seconds + 30) * 1000).exitCode == 0;
    }
    // Takes a snapshot of the app's elements, one JSON object per output line. A failed probe
    // gives an empty list, and a line that is not JSON gives a node that is not showing, so both
    // surface as elements that are not found.
    std::vector<AccessibleNode> tree() {
        std::vector<AccessibleNode> nodes;
        const ProgramRun listed = probe({"tree", appName});
        for (const QString& line : listed.out.split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            AccessibleNode node{object["role"].toString(),  object["name"].toString(),
                                object["text"].toString(),  object["showing"].toBool(),
                                object["enabled"].toBool(), {}};
            for (const auto value : object["extents"].toArray())
                node.extents.push_back(value.toInt());
            nodes.push_back(node);
        }
        return nodes;
    }

private:
    // Declared first and so destroyed last, after the connection and the process objects that use
    // paths inside it.
    TemporaryDirectory root_;
    QProcessEnvironment environment_;
    QProcess xvfb_;
    QProcess bus_;
    QString display_;
    QString busAddress_;
    std::unique_ptr<QDBusConnection> connection_;
};

// Returns the first showing node with exactly this role and name. It is a copy, so callers may
// search a temporary list such as the result of session.tree() and keep what they find.
std::optional<AccessibleNode> findShowing(const std::vector<AccessibleNode>& nodes, const QString& role,
                                          const QString& name) {
    for (const AccessibleNode& node : nodes)
        if (node.showing && node.role == role && node.name == name)
            return node;
    return std::nullopt;
}

// Accepts the text as either the name or the text content, because static labels carry it in the
// name while selectable text also offers it as content. Only whole matches count, not parts of a
// longer string.
bool showsText(const std::vector<AccessibleNode>& nodes, const QString& text) {
    for (const AccessibleNode& node : nodes)
        if (node.showing && (node.text == text || node.name == text))
            return true;
    return false;
}

// Lists the showing nodes for a failure message. GoogleTest evaluates what is streamed into an
// assertion only when it fails, so describe(session.tree()) costs nothing on success and shows the
// screen as it is just after the failure.
std::string describe(const std::vector<AccessibleNode>& nodes) {
    std::string out;
    for (const AccessibleNode& node : nodes)
        if (node.showing)
            out += "  " + node.role.toStdString() + " '" + node.name.toStdString() + "' text='" +
                   node.text.toStdString() + "'\n";
    return out;
}

// Gives each test its own desktop session, broker and state directory. SetUp prepares the
// environments but starts no app, so a test can add variables to appEnvironment before it calls
// startApp(), or run another program in the session instead.
class AppEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against
        // half a desktop.
        ASSERT_TRUE(session.ready()) << "Xvfb, dbus-daemon and the accessibility bus must start";
        appEnvironment = session.environment();
        appEnvironment.insert("KESTRIVANE_HOME", QString::fromStdString((session.root() / "state").string()));
        appEnvironment.insert("KESTRIVANE_KEYCHAIN", "file");
        appEnvironment.insert("KESTRIVANE_CA_FILE", QString::fromStdString(broker.caFile().string()));
        appEnvironment.insert("KESTRIVANE_APPEARANCE", "light");
        // Qt normally turns its AT-SPI side on when a screen reader is present. None runs here, so
        // without this variable the probe could find no elements.
        appEnvironment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        // Qt Quick draws in software, so the tests do not depend on OpenGL working under Xvfb.
        appEnvironment.insert("QT_QUICK_BACKEND", "software");
        // The desktop file's Exec names the program, as an installed one is found.
        appEnvironment.insert("PATH", QFileInfo(KESTRIVANE_APP_PATH).absolutePath() + ":" +
                                          appEnvironment.value("PATH"));
        // A later launch gets no display at all: it must not need one.
        launchEnvironment = appEnvironment;
        launchEnvironment.remove("DISPLAY");
    }

    // Stops the app while the session's servers still run, since those end later, when the fixture
    // is destroyed. A test that never started the app passes straight through.
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(10'000))
                app.kill();
            app.waitForFinished();
        }
    }

    void startApp() {
        app.setProcessEnvironment(appEnvironment);
        // The app's error output goes to the test's own, where it stands next to the failure it
        // may explain.
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(KESTRIVANE_APP_PATH, {});
        ASSERT_TRUE(app.waitForStarted(10'000));
        QElapsedTimer timer;
        timer.start();
        // Polls for the bus name, which the D-Bus calls use to address the app. The loop also
        // stops when the process ends, so an app that crashes at start fails at once and not after
        // 30 seconds.
        while (!session.nameOwned(KESTRIVANE_APPLICATION_ID) && timer.elapsed() < 30'000 &&
               app.state() == QProcess::Running)
            QThread::msleep(50);
        ASSERT_TRUE(session.nameOwned(KESTRIVANE_APPLICATION_ID))
            << "the app owns its name on the session bus";
        ASSERT_TRUE(session.waitForText("Codes")) << "the window is on screen";
    }

    // Starts the program again as a desktop would for a link. It has to end by itself within 30
    // seconds; a launch that stayed open as a second app would be killed and return -1.
    ProgramRun launch(const QStringList& urls) {
        return run(KESTRIVANE_APP_PATH, urls, launchEnvironment, 30'000);
    }

    // The server address is percent-encoded because its colon and slashes would otherwise stand
    // bare in the query. The token is inserted as it is, so callers pass names that need no
    // encoding, such as "tok-1".
    std::string enrolmentLink(const std::string& token) const {
        return "kestrivaneauth://device-enrolment?server_url=" + percentEncoded(broker.baseURL()) +
               "&token=" + token + "&attestation_challenge=Y2hhbGxlbmdl";
    }
    // The opaque value is the key under which the test registers the challenge with the broker and
    // later looks up the decision.
    std::string signInLink(const std::string& opaque) const {
        return "kestrivaneauth://workspace-login?server_url=" + percentEncoded(broker.baseURL()) +
               "&challenge=" + opaque;
    }

    // A pointer click in the middle of what AT-SPI places on the screen.
    void click(const AccessibleNode& node) {
        ASSERT_EQ(node.extents.size(), 4u);
        // Extents of 100, 40, 80, 30 give a click at 140, 55. With --sync, xdotool waits until the
        // pointer has moved before it presses the button, so the click cannot land at the old
        // place.
        const QString x = QString::number(node.extents[0] + node.extents[2] / 2);
        const QString y = QString::number(node.extents[1] + node.extents[3] / 2);
        const ProgramRun clicked =
            run("xdotool", {"mousemove", "--sync", x, y, "click", "1"}, session.environment());
        ASSERT_EQ(clicked.exitCode, 0) << clicked.err.toStdString();
    }

    // The "Sign in" tab, clicked where AT-SPI places it.
    void selectSignInTab() {
        // Looks once and does not wait, so the window must already be up, as it is after
        // startApp(). The tab's content may appear later, and callers wait for a text on it.
        const auto tab = findShowing(session.tree(), "page tab", "Sign in");
        ASSERT_TRUE(tab) << describe(session.tree());
        click(*tab);
    }

    void registerDesktopFile() {
        const std::filesystem::path applications = session.home() / ".local/share/applications";
        std::filesystem::create_directories(applications);
        const QString name = QStringLiteral(KESTRIVANE_APPLICATION_ID ".desktop");
        // QFile::copy refuses to overwrite, so this helper can succeed once per session.
        ASSERT_TRUE(
            QFile::copy(KESTRIVANE_DESKTOP_FILE, QString::fromStdString(applications.string()) + "/" + name));
        // The association is written below the session's private configuration directory, so the
        // handler registered for the person running the tests stays as it was. Asking for it again
        // proves that the desktop tools read it from there.
        const ProgramRun registered =
            run("xdg-mime", {"default", name, "x-scheme-handler/kestrivaneauth"}, session.environment());
        ASSERT_EQ(registered.exitCode, 0) << registered.err.toStdString();
        const ProgramRun query =
            run("xdg-mime", {"query", "default", "x-scheme-handler/kestrivaneauth"}, session.environment());
        ASSERT_EQ(query.out.trimmed(), name);
    }

    DesktopSession session;
    TestBroker broker;
    EnrolmentEndpoint endpoint{broker};
    QProcessEnvironment appEnvironment;
    QProcessEnvironment launchEnvironment;
    QProcess app;
};

TEST_F(AppEndToEndTest, LinksFromLaterLaunchesAndTheDesktopReachTheRunningApp) {
    startApp();
    // The "Sign in" tab, clicked with the pointer.
    selectSignInTab();
    ASSERT_TRUE(session.waitForText("Broker enrolment required")) << describe(session.tree());

    // Enrolment through a second launch, which hands the link over and ends.
    endpoint.issueToken("tok-1");
    const ProgramRun enrolled = launch({QString::fromStdString(enrolmentLink("tok-1"))});
    EXPECT_EQ(enrolled.exitCode, 0) << enrolled.err.toStdString();
    // The time is printed for information; the sole limit on it is the bound in launch().
    std::cout << "second launch with an enrolment link ended after " << enrolled.milliseconds << " ms\n";
    ASSERT_TRUE(session.waitForText("Broker device enrolled")) << describe(session.tree());
    // Read after the screen has confirmed the enrolment, as the launch's exit alone says nothing
    // about its result. Exactly one acceptance means that the link was not used twice.
    ASSERT_EQ(endpoint.accepted().size(), 1u);

    // A sign-in the same way: the review shows the broker's fields.
    broker.addChallenge("op-1", challengeJson("ch-1", "DIGEST-APPROVE"));
    const ProgramRun signIn = launch({QString::fromStdString(signInLink("op-1"))});
    EXPECT_EQ(signIn.exitCode, 0) << signIn.err.toStdString();
    ASSERT_TRUE(session.waitForText("DIGEST-APPROVE")) << describe(session.tree());
    // One snapshot, taken once the digest is showing, serves all the checks that follow and the
    // position of the Approve button.
    std::vector<AccessibleNode> nodes = session.tree();
    for (const char* text : {"Broker device enrolled", "Review every value before approving.", "Company",
                             "acme", "Account", "alice", "Workspace", "Finance", "Client", "Firefox on Linux",
                             "Origin", "https://portal.example", "Expires", "DIGEST-APPROVE"})
        EXPECT_TRUE(showsText(nodes, text)) << text << " is exposed\n" << describe(nodes);
    // Lines are static text (AT-SPI "label") named by what they say; the digest, which can be
    // selected, also offers its characters through the text interface.
    for (const char* text :
         {"Broker device enrolled", "Review every value before approving.", "Company", "alice"})
        EXPECT_TRUE(findShowing(nodes, "label", text)) << text << " is a label\n" << describe(nodes);
    // Looks at the text content alone. showsText would also be satisfied by the name and so could
    // not show that the characters themselves are offered.
    bool digestAsText = false;
    for (const AccessibleNode& node : nodes)
        digestAsText = digestAsText || (node.showing && node.text == "DIGEST-APPROVE");
    EXPECT_TRUE(digestAsText) << "the display digest is readable through the text interface";
    for (const char* button : {"Approve", "Deny", "Scan workspace sign-in QR"}) {
        const auto found = findShowing(nodes, "push button", button);
        EXPECT_TRUE(found && found->enabled) << button << " is an enabled push button\n" << describe(nodes);
    }

    // "Approve", pressed with the pointer where AT-SPI says it is.
    const auto approve = findShowing(nodes, "push button", "Approve");
    ASSERT_TRUE(approve);
    click(*approve);
    ASSERT_TRUE(session.waitForText("Sign-in approved.")) << describe(session.tree());
    const auto decisions = broker.decisions();
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].action, "approve");
    EXPECT_EQ(decisions[0].opaque, "op-1");
    EXPECT_EQ(broker.decisionFor("op-1"), "approve");

    // Through the desktop file, as a browser hands a link to the desktop.
    registerDesktopFile();
    broker.addChallenge("op-2", challengeJson("ch-2", "DIGEST-GIO"));
    // Runs without a display, like the direct launches, so the program that the desktop file
    // starts has to pass the link on as well.
    const ProgramRun gio =
        run("gio", {"open", QString::fromStdString(signInLink("op-2"))}, launchEnvironment);
    EXPECT_EQ(gio.exitCode, 0) << gio.err.toStdString();
    ASSERT_TRUE(session.waitForText("DIGEST-GIO")) << describe(session.tree());

    broker.addChallenge("op-3", challengeJson("ch-3", "DIGEST-XDG"));
    // xdg-open looks for handlers only inside a graphical session, so it is given the display.
    const ProgramRun xdg = run("xdg-open", {QString::fromStdString(signInLink("op-3"))}, appEnvironment);
    EXPECT_EQ(xdg.exitCode, 0) << xdg.err.toStdString();
    ASSERT_TRUE(session.waitForText("DIGEST-XDG")) << describe(session.tree());

    // "Deny", through its accessible action.
    ASSERT_EQ(session.probe({"press", appName, "push button", "Deny"}).exitCode, 0);
    ASSERT_TRUE(session.waitForText("Sign-in denied.")) << describe(session.tree());
    // The op-2 review was still unanswered when op-3 took its place. The press must count for the
    // request on the screen, and the earlier one must stay without a decision instead of being
    // denied along with it.
    EXPECT_EQ(broker.decisionFor("op-3"), "deny");
    EXPECT_EQ(broker.decisionFor("op-2"), std::nullopt);
    // The two are the approval of op-1 and the denial of op-3.
    EXPECT_EQ(broker.decisions().size(), 2u) << "one decision per press";

    // Every launch went to the one window.
    const ProgramRun windows = run(
        "xdotool", {"search", "--onlyvisible", "--name", "Kestrivane Authenticator"}, session.environment());
    // xdotool prints one window id per line, so a launch that had opened a window of its own would
    // make this 2.
    EXPECT_EQ(windows.out.split('\n', Qt::SkipEmptyParts).size(), 1) << windows.out.toStdString();

    // A launch without URLs raises that window and ends.
    const ProgramRun activated = launch({});
    EXPECT_EQ(activated.exitCode, 0) << activated.err.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
}

// The camera: the test camera as a GStreamer plugin holds the broker's enrolment QR code up to
// the unmodified app; the scan button on the Sign in tab reads it and the device enrols.
TEST_F(AppEndToEndTest, EnrolsFromAQrCodeHeldUpToTheCamera) {
    endpoint.issueToken("tok-camera");
    const QString picture = QString::fromStdString((session.root() / "enrolment-code.png").string());
    // The code holds the same link that a launch would carry, so the camera path is checked
    // against the same endpoint and ends in the same text on the screen.
    const ProgramRun encoded = run("qrencode", {"-s", "6", "-o", picture, QString::fromStdString(enrolmentLink("tok-camera"))},
                                   session.environment());
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err.toStdString();
    appEnvironment.insert("GST_PLUGIN_PATH", KESTRIVANE_TEST_CAMERA_PLUGIN_DIR);
    // GStreamer caches the plugins it finds. A cache file inside the session makes it look for the
    // test plugin afresh and leaves other caches untouched. These variables have to be set before
    // startApp(), which hands the environment to the process.
    appEnvironment.insert("GST_REGISTRY", QString::fromStdString((session.root() / "gst-registry.bin").string()));
    appEnvironment.insert("KESTRIVANE_FAKE_CAMERA_PICTURE", picture);
    startApp();
    selectSignInTab();
    ASSERT_TRUE(session.waitForText("Broker enrolment required")) << describe(session.tree());
    const auto scan = findShowing(session.tree(), "push button", "Scan device enrolment QR");
    ASSERT_TRUE(scan) << describe(session.tree());
    click(*scan);
    ASSERT_TRUE(session.waitForText("Broker device enrolled")) << describe(session.tree());
    ASSERT_EQ(endpoint.accepted().size(), 1u);
    EXPECT_FALSE(findShowing(session.tree(), "dialog", "Scan Kestrivane QR")) << "the sheet closed with the code";
}

TEST_F(AppEndToEndTest, TheApplicationInterfaceOnTheSessionBus) {
    startApp();
    // The object path is the application id with slashes for dots, as the desktop entry
    // specification defines it: org.example.App would be found at /org/example/App.
    const QString path = QStringLiteral("/") + QStringLiteral(KESTRIVANE_APPLICATION_ID).replace('.', '/');
    // Returns the reply or the error message alike, so the same helper serves calls that must
    // succeed and calls that must be refused.
    const auto call = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(KESTRIVANE_APPLICATION_ID, path,
                                                              "org.freedesktop.Application", method);
        message.setArguments(arguments);
        return session.bus().call(message, QDBus::Block, 20'000);
    };
    // The arguments have the types the interface asks for, a string, a list of variants and a map,
    // so the expected error concerns the action and not a malformed call.
    const QDBusMessage action =
        call("ActivateAction", {QString("scan"), QVariant::fromValue(QVariantList{}), QVariantMap{}});
    EXPECT_EQ(action.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(action.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(call("Activate", {QVariantMap{}}).type(), QDBusMessage::ReplyMessage);

    // An otpauth URI opened into the app is not a token: the "Sign in" tab says what it is.
    const QDBusMessage opened =
        call("Open", {QStringList{"otpauth://totp/Example:me?secret=JBFHX9CSUMMI2IFV"}, QVariantMap{}});
    EXPECT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
    EXPECT_TRUE(session.waitForText("Codes"));
    EXPECT_TRUE(findShowing(session.tree(), "heading", "Kestrivane Auth")) << "the Codes tab stays selected";
    selectSignInTab();
    EXPECT_TRUE(session.waitForText("Error: This is not a Kestrivane Authenticator link."))
        << describe(session.tree());
    // A missing directory and an empty one both pass. The existence check comes first because
    // is_empty throws for a path that does not exist.
    EXPECT_FALSE(std::filesystem::exists(session.root() / "state" / "keychain") &&
                 !std::filesystem::is_empty(session.root() / "state" / "keychain"))
        << "nothing was written to the keychain";
}

// Works on a small host program for the sheet instead of the app, so startApp() is not called and
// the test starts and stops the process itself.
TEST_F(AppEndToEndTest, TheScannerSheetIsUsableThroughAtSpi) {
    const QString host = QStringLiteral("kestrivane-sheet-host");
    QProcess sheetHost;
    sheetHost.setProcessEnvironment(appEnvironment);
    sheetHost.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sheetHost.start(KESTRIVANE_SHEET_HOST_PATH, {});
    ASSERT_TRUE(sheetHost.waitForStarted(10'000));
    // Puts the host's name behind the command: "wait", "Cancel", "30" becomes "wait",
    // "kestrivane-sheet-host", "Cancel", "30".
    const auto probeHost = [&](const QStringList& arguments) {
        return session.probe(QStringList{arguments[0], host} + arguments.mid(1));
    };
    ASSERT_EQ(probeHost({"wait", "Cancel", "30"}).exitCode, 0);
    std::vector<AccessibleNode> nodes;
    // session.tree() reads the app by its fixed name, so the host's output is parsed here. The
    // extents are left empty, which means these nodes cannot be given to click().
    for (const QString& line : probeHost({"tree"}).out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        nodes.push_back({object["role"].toString(),
                         object["name"].toString(),
                         object["text"].toString(),
                         object["showing"].toBool(),
                         object["enabled"].toBool(),
                         {}});
    }
    EXPECT_TRUE(findShowing(nodes, "dialog", "Scan Kestrivane QR")) << describe(nodes);
    EXPECT_TRUE(findShowing(nodes, "heading", "Scan Kestrivane QR")) << describe(nodes);
    const auto cancel = findShowing(nodes, "push button", "Cancel");
    EXPECT_TRUE(cancel && cancel->enabled) << describe(nodes);

    // "Cancel" pressed as assistive technologies press it closes the sheet.
    ASSERT_EQ(probeHost({"press", "push button", "Cancel"}).exitCode, 0);
    QElapsedTimer timer;
    timer.start();
    bool closed = false;
    while (!closed && timer.elapsed() < 30'000) {
        // The probe fails when it cannot find the button, and that is taken as the sheet being
        // closed. A host that had crashed would look the same, so the wait for the scan button
        // below also shows that it still runs.
        closed = probeHost({"extents", "push button", "Cancel"}).exitCode != 0;
        if (!closed)
            QThread::msleep(100);
    }
    EXPECT_TRUE(closed) << "the sheet closes";
    EXPECT_EQ(probeHost({"wait", "Scan device enrolment QR", "10"}).exitCode, 0);

    // Opened again from its button, Escape on the keyboard closes it.
    ASSERT_EQ(probeHost({"press", "push button", "Scan device enrolment QR"}).exitCode, 0);
    ASSERT_EQ(probeHost({"wait", "Cancel", "30"}).exitCode, 0);
    // No window manager runs in this session to give the window the keyboard focus, so xdotool
    // sets it, and waits for it, before it sends the key.
    const ProgramRun escape =
        run("xdotool", {"search", "--name", "Sheet host", "windowfocus", "--sync", "key", "Escape"},
            session.environment());
    EXPECT_EQ(escape.exitCode, 0) << escape.err.toStdString();
    closed = false;
    // The flag and the timer are used a second time, so both are reset to give this wait its full
    // 30 seconds.
    timer.restart();
    while (!closed && timer.elapsed() < 30'000) {
        closed = probeHost({"extents", "push button", "Cancel"}).exitCode != 0;
        if (!closed)
            QThread::msleep(100);
    }
    EXPECT_TRUE(closed) << "Escape closes the sheet";

    // The fixture's TearDown looks after the app alone. When an assertion ends the test earlier,
    // the QProcess destructor kills the host.
    sheetHost.terminate();
    if (!sheetHost.waitForFinished(10'000))
        sheetHost.kill();
    sheetHost.waitForFinished();
}

// Uses no fixture, since the point is a start without any desktop session: the app must still make
// its window, and say once that the bus is missing.
TEST(AppWithoutSessionBus, RunsAsItsOwnInstanceAndSaysSoOnce) {
    TemporaryDirectory home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Clearing the address is not enough to be without a bus. D-Bus clients may also try a socket
    // in the runtime directory, which is therefore pointed at a directory that is never created,
    // or launch a bus through the X display, which is removed too.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.remove("DISPLAY");
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((home.path() / "no-runtime").string()));
    environment.insert("KESTRIVANE_HOME", QString::fromStdString(home.path().string()));
    environment.insert("KESTRIVANE_KEYCHAIN", "file");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // Makes the app end by itself, so run() sees a normal exit and not its time limit.
    environment.insert("KESTRIVANE_QUIT_AFTER_FIRST_FRAME", "1");
    const ProgramRun ran = run(KESTRIVANE_APP_PATH, {"kestrivaneauth://workspace-login"}, environment);
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    EXPECT_TRUE(ran.out.contains("first-frame")) << "the window was made";
    EXPECT_EQ(ran.err.count("no D-Bus session bus"), 1) << ran.err.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    // Qt's D-Bus and process classes expect an application object to exist. Its event loop is
    // never started, which is why the tests use blocking calls and the waitFor functions
    // throughout.
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
