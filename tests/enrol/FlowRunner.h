#pragma once

#include "broker/BrokerAuthenticationStore.h"
#include "tasks/RunTask.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace kestrivane::testsupport {

// Calls `start` (handle() or decide(), which start their flow after they return) and runs the
// event loop until that flow has ended. Every flow turns `busy` on before it first waits and off
// when it ends, so a flow that is not busy once it has started has already ended.
inline void runStartedFlow(broker::BrokerAuthenticationStore& store, const std::function<void()>& start) {
    QEventLoop loop;
    QObject::connect(&store, &broker::BrokerAuthenticationStore::busyChanged, &loop, [&] {
        if (!store.busy())
            loop.quit();
    });
    QTimer::singleShot(flowBound, &loop, [&] {
        ADD_FAILURE() << "the flow did not finish";
        loop.quit();
    });
    start();
    // Queued behind the flow's own start.
    QMetaObject::invokeMethod(
        &loop,
        [&] {
            if (!store.busy())
                loop.quit();
        },
        Qt::QueuedConnection);
    loop.exec();
}

} // namespace kestrivane::testsupport
