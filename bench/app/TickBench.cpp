// Main-thread time of one tick of the codes list with a 1,000-token vault (and a 10-token one
// for comparison), in the real window: the clock moves one second, the visible rows compute their
// codes and update their bindings. "Frame" adds the polish and the rendering of that frame, which
// the offscreen software renderer does on the main thread as well.

#include "BenchVault.h"
#include "app/KestrivaneAuthenticatorApp.h"
#include "platform/keychain/memory/MemoryKeychain.h"
#include "ui/TokenPresentation.h"
#include "vault/KeychainTokenStore.h"

#include <QElapsedTimer>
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

struct Window {
    std::unique_ptr<app::KestrivaneAuthenticatorApp> app;
    QObject* ticker = nullptr;
    QQuickWindow* window = nullptr;
    double now = startTime;
};

void waitForFrame(QQuickWindow* window) {
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    window->requestUpdate();
    loop.exec();
}

Window& windowWith(int tokens) {
    static std::map<int, Window> windows;
    auto it = windows.find(tokens);
    if (it != windows.end())
        return it->second;
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    vault::KeychainTokenStore(keychain).save(bench::benchTokens(tokens));
    Window w;
    w.app = std::make_unique<app::KestrivaneAuthenticatorApp>(keychain);
    if (!w.app->show(startTime))
        std::abort();
    w.window = w.app->window();
    w.ticker = QQmlProperty(w.window, QStringLiteral("content.codes.ticker")).read().value<QObject*>();
    if (!w.ticker)
        std::abort();
    waitForFrame(w.window);
    return windows.emplace(tokens, std::move(w)).first->second;
}

void BM_Tick(benchmark::State& state) {
    Window& w = windowWith(static_cast<int>(state.range(0)));
    const std::uint64_t before = ui::TokenPresentation::computed();
    for (auto _ : state) {
        w.now += 1;
        w.ticker->setProperty("now", w.now);
    }
    state.counters["tokens"] = static_cast<double>(state.range(0));
    // Codes generated per tick: the rows on screen, whatever the size of the vault.
    state.counters["codes/tick"] =
        static_cast<double>(ui::TokenPresentation::computed() - before) / static_cast<double>(state.iterations());
}

void BM_TickAndFrame(benchmark::State& state) {
    Window& w = windowWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        w.now += 1;
        w.ticker->setProperty("now", w.now);
        waitForFrame(w.window);
    }
}

} // namespace

BENCHMARK(BM_Tick)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickAndFrame)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
