/*
 * Starts a broker flow and blocks in a local event loop until the store stops being busy or the
 * optional bound runs out.
 */
#include "broker/RunStartedFlow.h"

#include "broker/BrokerAuthenticationStore.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

namespace kestrivane::broker {

bool runStartedFlow(BrokerAuthenticationStore& store, const std::function<void()>& start,
                    std::optional<std::chrono::milliseconds> bound) {
    QEventLoop loop;
    bool ended = true;
    QObject::connect(&store, &BrokerAuthenticationStore::busyChanged, &loop, [&] {
        if (!store.busy())
            loop.quit();
    });
    if (bound) {
        QTimer::singleShot(*bound, &loop, [&] {
            ended = false;
            loop.quit();
        });
    }
    start();
    // Queued behind the flow's own start.
    QMetaObject::invokeMethod(
        &loop,
        [&] {
            // quit() does nothing before exec() runs, so a flow that ended inside start() is
            // noticed only by this queued check.
            if (!store.busy())
                loop.quit();
        },
        Qt::QueuedConnection);
    loop.exec();
    return ended;
}

} // namespace kestrivane::broker
