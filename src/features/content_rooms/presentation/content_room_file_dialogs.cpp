#include "features/content_rooms/presentation/content_room_file_dialogs.h"

#include "base/async/shared_future.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace {

QCoro::Task<std::optional<QString>> run(QFileDialog *dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    async::SharedPromise<std::optional<QString>> chosen;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [chosen, dialog](int result) mutable {
        const QStringList files = dialog->selectedFiles();
        chosen.resolve(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first())
                                                                        : std::nullopt);
    });
    QObject::connect(dialog, &QObject::destroyed, dialog, [chosen]() mutable { chosen.resolve(std::nullopt); });
    dialog->open();
    const std::optional<QString> path = co_await chosen.future();
    co_return path;
}

} // namespace

QCoro::Task<std::optional<QString>> chooseContentMediaFile(QWidget *context, ContentMediaKind kind)
{
    const ContentMediaKindRules &rules = contentMediaKindRules(kind);
    auto *dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("content-media-file-dialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList patterns;
    for (const QString &extension : rules.dialogExtensions) {
        patterns << QStringLiteral("*.") + extension;
    }
    dialog->setNameFilter(rules.dialogGroupLabel + QStringLiteral(" (") + patterns.join(u' ') + u')');
    return run(dialog);
}

QCoro::Task<std::optional<QString>> chooseImageSavePath(QWidget *context, QString suggestedName)
{
    auto *dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("chat-image-save-dialog"));
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    dialog->setDirectory(pictures);
    dialog->selectFile(suggestedName);
    return run(dialog);
}
