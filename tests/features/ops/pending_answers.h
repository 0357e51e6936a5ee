#pragma once

// Answers a fake repository hands out one at a time: every call waits for the test to resolve or
// fail it, in call order per operation, so that tests decide when and in which order answers land.

#include "base/async/shared_future.h"
#include "core/network/api_failure.h"
#include "support/abandon_held.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <any>
#include <exception>
#include <stdexcept>
#include <utility>

namespace vantrel::test {

class PendingAnswers {
public:
    struct Call {
        QString operation;
        QStringList arguments;
    };

    template <typename T>
    QCoro::Task<T> wait(QString operation, QStringList arguments = {})
    {
        async::SharedFuture<T> future;
        {
            // Held by _open alone, so that abandoning it breaks it.
            async::SharedPromise<T> promise;
            future = promise.future();
            _open[operation].append(std::any(promise));
        }
        calls.append({operation, std::move(arguments)});
        co_return co_await future;
    }

    template <typename T>
    void resolve(const QString &operation, T value)
    {
        take<T>(operation).resolve(std::move(value));
    }

    template <typename T>
    void fail(const QString &operation, const ApiFailure &failure)
    {
        take<T>(operation).reject(std::make_exception_ptr(failure));
    }

    // Drops every answer still open: its waiter fails with a broken promise and finishes, as a
    // request a closed transport aborts would. For teardown.
    void abandon() { abandonHeld(_open); }

    [[nodiscard]] qsizetype open(const QString &operation) const { return _open.value(operation).size(); }
    [[nodiscard]] qsizetype count(const QString &operation) const
    {
        qsizetype n = 0;
        for (const Call &call : calls)
            n += call.operation == operation ? 1 : 0;
        return n;
    }
    // The arguments of the last call of the operation.
    [[nodiscard]] QStringList last(const QString &operation) const
    {
        for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
            if (it->operation == operation)
                return it->arguments;
        }
        return {};
    }

    QList<Call> calls;

private:
    template <typename T>
    async::SharedPromise<T> take(const QString &operation)
    {
        QList<std::any> &open = _open[operation];
        if (open.isEmpty())
            throw std::logic_error("no open call of " + operation.toStdString());
        return std::any_cast<async::SharedPromise<T>>(open.takeFirst());
    }

    QHash<QString, QList<std::any>> _open;
};

inline QString text(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("<none>"));
}

} // namespace vantrel::test
