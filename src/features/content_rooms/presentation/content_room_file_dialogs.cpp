/*
 * Sets up a Qt file dialog for opening or saving and hands it to chosenFileOf(), whose task is
 * returned for the caller to await. Neither function is a coroutine itself, so the dialog is
 * configured during the call.
 */
#include "features/content_rooms/presentation/content_room_file_dialogs.h"

#include "design/widgets/file_dialog_choice.h"

#include <QFileDialog>
#include <QStandardPaths>

QCoro::Task<std::optional<QString>> chooseContentMediaFile(QWidget *context, ContentMediaKind kind)
{
    const ContentMediaKindRules &rules = contentMediaKindRules(kind);
    // Parented to the top-level window rather than to `context`; a null context gives a dialog
    // without a parent.
    auto *dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("content-media-file-dialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList patterns;
    for (const QString &extension : rules.dialogExtensions) {
        patterns << QStringLiteral("*.") + extension;
    }
    // A label "Images" with png and jpg gives "Images (*.png *.jpg)".
    dialog->setNameFilter(rules.dialogGroupLabel + QStringLiteral(" (") + patterns.join(u' ') + u')');
    return chosenFileOf(dialog);
}

QCoro::Task<std::optional<QString>> chooseImageSavePath(QWidget *context, QString suggestedName)
{
    auto *dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("chat-image-save-dialog"));
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    dialog->setDirectory(pictures);
    // Comes after setDirectory() so that a bare name is preselected in that folder.
    dialog->selectFile(suggestedName);
    return chosenFileOf(dialog);
}
