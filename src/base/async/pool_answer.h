#pragma once

// poolAnswer: a value made on the global thread pool and handed back through the application's
// event loop, where its waiters resume on the UI thread. Without a pool or an application it is
// made at once, here.
//
//   async::SharedFuture<QImage> picture = async::poolAnswer<QImage>([node] { return paint(node); });

#include "base/async/shared_future.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <functional>
#include <utility>

namespace async {

template <typename T>
SharedFuture<T> poolAnswer(std::function<T()> make)
{
    SharedPromise<T> made;
    SharedFuture<T> answered = made.future();
    QObject *const application = QCoreApplication::instance();
    QThreadPool *pool = QThreadPool::globalInstance();
    if (!application || !pool || pool->maxThreadCount() <= 0) {
        made.resolve(make());
        return answered;
    }
    // The promise lives only in the job and then in the answer: a job the pool drops unrun, or an
    // answer the application drops undelivered (it is going), breaks it, and its waiters end.
    pool->start([application, made = std::move(made), make = std::move(make)]() mutable {
        T value = make();
        QMetaObject::invokeMethod(
            application, [made = std::move(made), value = std::move(value)]() mutable { made.resolve(std::move(value)); },
            Qt::QueuedConnection);
    });
    return answered;
}

} // namespace async
