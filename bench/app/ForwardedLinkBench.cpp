// A sign-in link handed to the running app by a second launch, until its challenge is on screen,
// next to `kestrivane-auth open LINK --deny` of the same kind of link, which fetches, shows and
// denies it: both against the test broker over TLS, in turns, in one run. The app runs under
// Xvfb on a private session bus with its "Sign in" tab selected; it prints "challenge-shown" with
// the first frame after a challenge was published (KESTRIVANE_REPORT_CHALLENGE_SHOWN).
//
//   app_link_bench [ROUNDS]

#include "broker/EnrolmentEndpoint.h"
#include "broker/Fixtures.h"
#include "broker/TestBroker.h"
#include "broker/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace kestrivane;
using testsupport::challengeJson;
using testsupport::percentEncoded;

namespace {

// Waits in slices of up to 200 ms, 20 s in all, until the process has printed a full line, and
// returns that line without its newline. Output after the first newline is dropped. If no newline
// arrives in time, indexOf gives -1, left(-1) is empty, and so is the result.
QString firstLine(QProcess& process) {
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains('\n') && timer.elapsed() < 20'000)
        if (process.waitForReadyRead(200))
            out += process.readAllStandardOutput();
    return QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
}

// Returns the program's exit code, or -1 if it could not start, crashed or ran past 60 s, so a
// caller need only compare with 0. On a timeout the QProcess destructor kills the child.
int runToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(10'000) || !process.waitForFinished(60'000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. With 15
// values the result is values[7]; with 4 it is the mean of values[1] and values[2].
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Asks politely first, so that the process can clean up, and kills it after 5 s. The last wait
// collects a killed process before its QProcess is destroyed.
void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(5'000))
        process.kill();
    process.waitForFinished();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    // atoi turns text that is no number into 0, which is raised to 1, so the medians below have at
    // least one value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    testsupport::TemporaryDirectory root;
    std::filesystem::create_directories(root.path() / "runtime");
    // A runtime directory has to be accessible to its owner alone; programs that use
    // XDG_RUNTIME_DIR may reject or complain about wider permissions.
    std::filesystem::permissions(root.path() / "runtime", std::filesystem::perms::owner_all);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Drops what would tie the children to the caller's own desktop. The bus address is set again
    // below, while DISPLAY goes only to the app and xdotool: the second launches and the command
    // line run without one.
    for (const char* name :
         {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "KESTRIVANE_PKCS11_MODULE", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert("HOME", QString::fromStdString(root.path().string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((root.path() / "runtime").string()));

    QProcess xvfb;
    xvfb.setProcessEnvironment(environment);
    // With "-displayfd 1" the server picks a free display number and writes it to stdout once it
    // is ready, so printing "99" gives ":99" below. "-noreset" keeps it from resetting when its
    // last client leaves.
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x900x24", "-nolisten", "tcp", "-noreset"});
    const QString display = QStringLiteral(":") + firstLine(xvfb);
    QProcess bus;
    bus.setProcessEnvironment(environment);
    // "--nofork" keeps the daemon as this very child, so that stop(bus) reaches it.
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    environment.insert("DBUS_SESSION_BUS_ADDRESS", firstLine(bus));

    testsupport::TestBroker broker;
    testsupport::EnrolmentEndpoint endpoint(broker);
    environment.insert("KESTRIVANE_HOME", QString::fromStdString((root.path() / "state").string()));
    environment.insert("KESTRIVANE_KEYCHAIN", "file");
    environment.insert("KESTRIVANE_CA_FILE", QString::fromStdString(broker.caFile().string()));
    const std::string server = percentEncoded(broker.baseURL());
    // The server address is already percent-encoded; the opaque part is inserted as it is, so it
    // must hold only characters a query value allows, as "app-1" does.
    const auto signInLink = [&server](const std::string& opaque) {
        return QString::fromStdString("kestrivaneauth://workspace-login?server_url=" + server +
                                      "&challenge=" + opaque);
    };

    // One enrolment, shared by the app and the command line (same state directory and keychain).
    endpoint.issueToken("tok-1");
    if (runToEnd(KESTRIVANE_AUTH,
                 {"open", QString::fromStdString("kestrivaneauth://device-enrolment?server_url=" + server +
                                                 "&token=tok-1&attestation_challenge=Y2hhbGxlbmdl")},
                 environment) != 0) {
        std::fprintf(stderr, "the enrolment failed\n");
        return 1;
    }

    QProcessEnvironment appEnvironment = environment;
    appEnvironment.insert("DISPLAY", display);
    appEnvironment.insert("KESTRIVANE_REPORT_CHALLENGE_SHOWN", "1");
    QProcess app;
    app.setProcessEnvironment(appEnvironment);
    // Started without a link, this instance stays running and receives those that forwarded()
    // passes to later launches.
    app.start(KESTRIVANE_APP, {});
    if (!app.waitForStarted(10'000)) {
        std::fprintf(stderr, "the app did not start\n");
        return 1;
    }
    // The "Sign in" tab: the right one of the two in the bar along the window's foot.
    QProcessEnvironment pointer = environment;
    pointer.insert("DISPLAY", display);
    QProcess geometry;
    geometry.setProcessEnvironment(pointer);
    // "--sync" blocks until a visible window of that name exists, and "--shell" prints the
    // geometry as NAME=value lines, which the loop below picks apart.
    geometry.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "Kestrivane Authenticator",
                               "getwindowgeometry", "--shell"});
    geometry.waitForFinished(30'000);
    int width = 0;
    int height = 0;
    QString window;
    for (const QString& line : QString::fromUtf8(geometry.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("WINDOW="))
            window = line.mid(7);
        else if (line.startsWith("WIDTH="))
            width = line.mid(6).toInt();
        else if (line.startsWith("HEIGHT="))
            height = line.mid(7).toInt();
    }
    if (window.isEmpty() || width == 0) {
        std::fprintf(stderr, "the app's window was not found\n");
        return 1;
    }
    QThread::msleep(500);
    // Aims 70% across and 20 pixels above the bottom edge: in a window of 420 by 680 that is (294,
    // 660), inside the right half of the bar.
    runToEnd("xdotool",
             {"mousemove", "--window", window, QString::number(width * 7 / 10), QString::number(height - 20),
              "click", "1"},
             pointer);
    QThread::msleep(500);
    // Discards what the app has printed so far, so that the first round waits for a line of its
    // own.
    app.readAllStandardOutput();

    // Times from before the second launch starts until the app's line is read, or gives -1 on
    // failure. The second launch is waited for first; a line the app prints meanwhile stays in its
    // pipe until the loop reads it. The 20 s limit applies to each wait, not to their sum.
    const auto forwarded = [&](const std::string& opaque) -> double {
        QElapsedTimer timer;
        timer.start();
        if (runToEnd(KESTRIVANE_APP, {signInLink(opaque)}, environment) != 0)
            return -1;
        QByteArray out;
        while (!out.contains("challenge-shown\n")) {
            if (!app.waitForReadyRead(20'000))
                return -1;
            out += app.readAllStandardOutput();
        }
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    };
    // Here the clock stops when the process exits, so its start, the denial and its shutdown all
    // count.
    const auto commandLine = [&](const std::string& opaque) -> double {
        QElapsedTimer timer;
        timer.start();
        if (runToEnd(KESTRIVANE_AUTH, {"open", signInLink(opaque), "--deny"}, environment) != 0)
            return -1;
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    };

    std::vector<double> app_times;
    std::vector<double> cli_times;
    for (int round = -1; round < rounds; ++round) { // round -1 warms the page cache and the connections
        const std::string tag = std::to_string(round + 1);
        // Both challenges are registered before either clock starts, under names new to each
        // round, so no round meets a challenge that was already shown or denied. The warm-up round
        // has tag "0".
        broker.addChallenge("app-" + tag, challengeJson("ch-app-" + tag, "DIGEST-A" + tag));
        broker.addChallenge("cli-" + tag, challengeJson("ch-cli-" + tag, "DIGEST-C" + tag));
        const double a = forwarded("app-" + tag);
        const double c = commandLine("cli-" + tag);
        // A single failed launch ends the run, as a missing value would leave the two lists
        // unequal.
        if (a < 0 || c < 0) {
            std::fprintf(stderr, "round %d failed (forwarded %.1f, command line %.1f)\n", round + 1, a, c);
            stop(app);
            return 1;
        }
        if (round >= 0) {
            app_times.push_back(a);
            cli_times.push_back(c);
        }
    }
    // The app goes first because it is a client of both the bus and the display.
    stop(app);
    stop(bus);
    stop(xvfb);

    std::printf("A sign-in link against the test broker, %d rounds each, median (min … max):\n", rounds);
    const auto line = [](const char* name, const std::vector<double>& t) {
        std::printf("  %-52s %7.1f ms  (%6.1f … %6.1f)\n", name, median(t),
                    *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()));
    };
    line("second launch until the challenge is on screen", app_times);
    line("kestrivane-auth open LINK --deny (review and deny)", cli_times);
    // Above 1 the forwarded link is the slower: medians of 300 and 200 ms print 1.50.
    std::printf("  forwarded / command line: %.2f\n", median(app_times) / median(cli_times));
    return 0;
}
