// Main-thread time of one keystroke in the codes list's search with a 1,000-token vault: the
// query changes by one character, the filter runs over every token and the list updates its rows.
// "InWindow" is the real window up to the list's update, "AndFrame" adds the frame that lays out
// and draws the new rows, "Model" is the filter alone. The
// keystrokes type an issuer and an account fragment and erase them again, with accents, so both
// narrowing and widening are measured.

#include "BenchVault.h"
#include "app/KestrivaneAuthenticatorApp.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "ui/TokenFilterModel.h"
#include "ui/TokenListModel.h"
#include "vault/KeychainTokenStore.h"
#include "vault/TokenStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace kestrivane;

namespace {

constexpr double startTime = 1766049972.0;

// Every prefix of the texts typed, then the same erased: one entry per keystroke.
std::vector<QString> keystrokes() {
    std::vector<QString> queries;
    for (const QString& typed : {QStringLiteral("Sérvice 104"), QStringLiteral("USER99@"), QStringLiteral("zzz")}) {
        for (qsizetype n = 1; n <= typed.size(); ++n)
            queries.push_back(typed.left(n));
        for (qsizetype n = typed.size() - 1; n >= 0; --n)
            queries.push_back(typed.left(n));
    }
    return queries;
}

void waitForFrame(QQuickWindow* window) {
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    window->requestUpdate();
    loop.exec();
}

void searchInWindow(benchmark::State& state, bool withFrame) {
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    vault::KeychainTokenStore(keychain).save(bench::benchTokens(static_cast<int>(state.range(0))));
    app::KestrivaneAuthenticatorApp app(keychain);
    if (!app.show(startTime))
        std::abort();
    QQuickWindow* window = app.window();
    QObject* codes = QQmlProperty(window, QStringLiteral("content.codes")).read().value<QObject*>();
    QMetaObject::invokeMethod(codes, "showSearch");
    waitForFrame(window);
    QQmlProperty query(codes, QStringLiteral("searchBar.text"));
    const std::vector<QString> queries = keystrokes();
    std::size_t next = 0;
    for (auto _ : state) {
        query.write(queries[next]);
        // The list lays out its new rows at the next frame's polish: with the frame, that and the
        // (software, main-thread) rendering are in the time too.
        if (withFrame)
            waitForFrame(window);
        next = (next + 1) % queries.size();
    }
    state.counters["tokens"] = static_cast<double>(state.range(0));
}

void BM_SearchKeystrokeInWindow(benchmark::State& state) {
    searchInWindow(state, false);
}

void BM_SearchKeystrokeAndFrame(benchmark::State& state) {
    searchInWindow(state, true);
}

void BM_SearchKeystrokeModel(benchmark::State& state) {
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    vault::KeychainTokenStore(keychain).save(bench::benchTokens(static_cast<int>(state.range(0))));
    vault::TokenStore store(std::make_unique<vault::KeychainTokenStore>(keychain));
    ui::TokenListModel list;
    list.setNow(startTime);
    list.setStore(&store);
    ui::TokenFilterModel filter;
    filter.setSourceModel(&list);
    const std::vector<QString> queries = keystrokes();
    std::size_t next = 0;
    for (auto _ : state) {
        filter.setQuery(queries[next]);
        benchmark::DoNotOptimize(filter.rowCount());
        next = (next + 1) % queries.size();
    }
    state.counters["tokens"] = static_cast<double>(state.range(0));
}

} // namespace

BENCHMARK(BM_SearchKeystrokeInWindow)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchKeystrokeAndFrame)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchKeystrokeModel)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
