#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <optional>

namespace vesk::test {

// The tool modes wait in real time (their waits are what they measure); the tests shorten the
// waits and run the event loop until the mode is done.
template <typename T>
bool runToEnd(QCoro::Task<T>& task, int milliseconds = 60000) {
    QDeadlineTimer deadline(milliseconds);
    while (!task.isReady() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_TRUE(task.isReady()) << "the tool mode did not end";
    return task.isReady();
}

namespace detail {
template <typename T>
QCoro::Task<> take(QCoro::Task<T>& task, std::optional<T>& value) {
    value.emplace(co_await task);
}
} // namespace detail

// The value of a task that has ended.
template <typename T>
T valueOf(QCoro::Task<T>& task) {
    std::optional<T> value;
    detail::take(task, value);
    return std::move(*value);
}

} // namespace vesk::test
