#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrivane::testsupport {

// A bound, not a measurement: a flow that never ends fails the test instead of hanging it.
inline constexpr std::chrono::seconds flowBound{60};

namespace detail {

struct TaskEnd {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
};

// What a finished task left: its value, or for a task without one only that it finished.
template <typename T> using Outcome = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

// A coroutine of its own (not a capturing lambda, whose captures would die with the closure).
template <typename T> QCoro::Task<> awaitInto(QCoro::Task<T> task, Outcome<T>* result, TaskEnd* end) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result->emplace();
        } else {
            result->emplace(co_await std::move(task));
        }
    } catch (...) {
        end->failure = std::current_exception();
    }
    end->done = true;
    end->loop.quit();
}

} // namespace detail

// Runs the task on a nested event loop until it has finished; returns its result or rethrows its
// failure. (QCoro::waitFor never returns when the task throws: the exception stays in its own
// frame.) A task still running after flowBound fails the test.
template <typename T> T runTask(QCoro::Task<T> task) {
    detail::TaskEnd end;
    detail::Outcome<T> result;
    auto waiting = detail::awaitInto(std::move(task), &result, &end);
    if (!end.done) {
        QTimer::singleShot(flowBound, &end.loop, [&end] {
            ADD_FAILURE() << "the task did not finish";
            end.loop.quit();
        });
        end.loop.exec();
    }
    if (end.failure)
        std::rethrow_exception(end.failure);
    if constexpr (!std::is_void_v<T>) {
        if (!result)
            throw std::runtime_error("the task did not finish");
        return std::move(*result);
    }
}

} // namespace kestrivane::testsupport
