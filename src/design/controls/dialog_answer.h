#pragma once

// Waiting from a coroutine for a dialog to close. openForAnswer opens the dialog (it deletes
// itself on close) and ends once it closes: with read(resultCode), called from its finished
// signal while the dialog still exists, or with `unanswered` when the dialog is destroyed without
// finishing (its window went first, as at a sign-out). Name the task before awaiting it:
//
//   auto answering = openForAnswer(dialog, [dialog](int) { return dialog->chosen(); },
//                                  std::optional<AvatarCropSpec>());
//   const std::optional<AvatarCropSpec> chosen = co_await std::move(answering);

#include "base/async/shared_future.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

template <typename T, typename Read>
QCoro::Task<T> openForAnswer(QDialog *dialog, Read read, T unanswered)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    async::SharedFuture<T> answer;
    {
        async::SharedPromise<T> promise;
        answer = promise.future();
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [promise, read = std::move(read)](int code) mutable { promise.resolve(read(code)); });
        // The first of the two settles it; the other finds it settled.
        QObject::connect(dialog, &QObject::destroyed,
                         [promise, unanswered = std::move(unanswered)]() mutable { promise.resolve(unanswered); });
    }
    dialog->open();
    T value = co_await answer;
    co_return value;
}

// The dialog's result code; QDialog::Rejected when it went unanswered.
QCoro::Task<int> openForResult(QDialog *dialog);
