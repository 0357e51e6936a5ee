/*
 * Turns a dialog's signals into one awaited answer: the handlers are connected before open(), and
 * the coroutine then waits on the promise they share.
 */
#include "design/widgets/file_dialog_choice.h"

#include "base/async/shared_future.h"

#include <QFileDialog>

QCoro::Task<std::optional<QString>> chosenFileOf(QFileDialog *dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    async::SharedPromise<std::optional<QString>> chosen;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [chosen, dialog](int result) mutable {
        const QStringList files = dialog->selectedFiles();
        chosen.resolve(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first())
                                                                        : std::nullopt);
    });
    // Covers a dialog destroyed without finishing, for instance along with its parent; otherwise
    // the awaiting coroutine would never resume.
    QObject::connect(dialog, &QObject::destroyed, dialog, [chosen]() mutable { chosen.resolve(std::nullopt); });
    dialog->open();
    const std::optional<QString> path = co_await chosen.future();
    co_return path;
}
