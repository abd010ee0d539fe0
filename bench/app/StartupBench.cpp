// Cold start to the first rendered frame: the app with an empty vault and with a 1,000-token
// vault, next to a minimal Qt Quick window and a minimal Qt Quick Controls window of the same
// style, launched in turns in the same run. Each launch is
// timed from the process start to the "first-frame" line the program prints once its window has
// rendered. Offscreen unless QT_QPA_PLATFORM says otherwise.
//
//   app_startup_bench [ROUNDS]

#include "BenchVault.h"
#include "platform/keychain/file/FileKeychain.h"
#include "vault/KeychainTokenStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kestrivane;

namespace {

struct Subject {
    std::string name;
    QString program;
    QString home; // KESTRIVANE_HOME, empty for the minimal windows
    QStringList arguments = {};
};

// Milliseconds to the first frame, or a negative value when the launch failed.
double launch(const Subject& subject) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KESTRIVANE_QUIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    environment.insert(QStringLiteral("KESTRIVANE_KEYCHAIN"), QStringLiteral("file"));
    if (!subject.home.isEmpty())
        environment.insert(QStringLiteral("KESTRIVANE_HOME"), subject.home);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);

    QElapsedTimer timer;
    timer.start();
    process.start(subject.program, subject.arguments);
    if (!process.waitForStarted(10'000))
        return -1;
    QByteArray out;
    while (!out.contains("first-frame\n")) {
        if (!process.waitForReadyRead(20'000))
            return -1;
        out += process.readAllStandardOutput();
    }
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    process.waitForFinished(10'000);
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;

    QTemporaryDir emptyHome;
    QTemporaryDir fullHome;
    {
        auto keychain = std::make_shared<platform::FileKeychain>(fullHome.filePath(QStringLiteral("keychain")).toStdString());
        vault::KeychainTokenStore(keychain).save(bench::benchTokens(1000));
    }

    const std::vector<Subject> subjects{
        {"minimal Qt Quick window", QStringLiteral(KESTRIVANE_MINIMAL_WINDOW), {}},
        {"minimal Controls window", QStringLiteral(KESTRIVANE_MINIMAL_WINDOW), {}, {QStringLiteral("controls")}},
        {"app, empty vault", QStringLiteral(KESTRIVANE_APP), emptyHome.path()},
        {"app, 1,000 tokens", QStringLiteral(KESTRIVANE_APP), fullHome.path()},
    };

    // One warm-up launch each fills the page cache, so every measured launch starts alike.
    for (const Subject& subject : subjects)
        if (launch(subject) < 0) {
            std::fprintf(stderr, "%s did not render a frame\n", subject.name.c_str());
            return 1;
        }

    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round)
        for (const Subject& subject : subjects) {
            const double ms = launch(subject);
            if (ms < 0) {
                std::fprintf(stderr, "%s did not render a frame\n", subject.name.c_str());
                return 1;
            }
            times[subject.name].push_back(ms);
        }

    const double quick = median(times[subjects[0].name]);
    const double controls = median(times[subjects[1].name]);
    std::printf("Cold start to first rendered frame, %d launches each, median (min … max):\n", rounds);
    for (const Subject& subject : subjects) {
        const auto& t = times[subject.name];
        const double m = median(t);
        std::printf("  %-26s %7.1f ms  (%6.1f … %6.1f)  %.2f× the Quick window  %.2f× the Controls window\n",
                    subject.name.c_str(), m, *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()),
                    m / quick, m / controls);
    }
    return 0;
}
