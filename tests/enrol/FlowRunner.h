#pragma once

#include "broker/BrokerAuthenticationStore.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrivane::testsupport {

// A bound, not a measurement: a flow that never ends fails the test instead of hanging it.
inline constexpr std::chrono::seconds flowBound{60};

namespace detail {

struct TaskEnd {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
};

// A coroutine of its own (not a capturing lambda, whose captures would die with the closure).
template <typename T> QCoro::Task<> awaitInto(QCoro::Task<T> task, std::optional<T>* result, TaskEnd* end) {
    try {
        result->emplace(co_await std::move(task));
    } catch (...) {
        end->failure = std::current_exception();
    }
    end->done = true;
    end->loop.quit();
}

inline QCoro::Task<> awaitEnd(QCoro::Task<> task, TaskEnd* end) {
    try {
        co_await std::move(task);
    } catch (...) {
        end->failure = std::current_exception();
    }
    end->done = true;
    end->loop.quit();
}

inline void wait(TaskEnd& end) {
    if (end.done)
        return;
    QTimer::singleShot(flowBound, &end.loop, [&end] {
        ADD_FAILURE() << "the task did not finish";
        end.loop.quit();
    });
    end.loop.exec();
}

} // namespace detail

// Runs the task on the event loop until it has finished; returns its result or rethrows.
template <typename T> T runTask(QCoro::Task<T> task) {
    detail::TaskEnd end;
    std::optional<T> result;
    auto waiting = detail::awaitInto(std::move(task), &result, &end);
    detail::wait(end);
    if (end.failure)
        std::rethrow_exception(end.failure);
    if (!result)
        throw std::runtime_error("the task did not finish");
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task) {
    detail::TaskEnd end;
    auto waiting = detail::awaitEnd(std::move(task), &end);
    detail::wait(end);
    if (end.failure)
        std::rethrow_exception(end.failure);
}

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
