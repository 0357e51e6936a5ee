#include "features/island_scene/presentation/interaction/voice_room_password_prompt.h"

#include "base/async/shared_future.h"
#include "features/island_scene/presentation/interaction/voice_room_password_dialog.h"

#include <QPointer>
#include <QWidget>

namespace {

QCoro::Task<void> showPrompt(QPointer<QWidget> view, QString title,
                             VoiceRoomSceneActionCoordinator::SubmitPassword submit)
{
    if (!view) {
        co_return;
    }
    auto *dialog = new VoiceRoomPasswordDialog(std::move(title), std::move(submit), {}, view);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    async::SharedPromise<void> closed;
    QObject::connect(dialog, &QDialog::finished, dialog, [closed]() mutable { closed.resolve(); });
    QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.resolve(); });
    dialog->open();
    const auto future = closed.future();
    co_await future;
}

} // namespace

VoiceRoomSceneActionCoordinator::AskPassword voiceRoomPasswordPrompt(QWidget *view)
{
    QPointer<QWidget> guard(view);
    return [guard](QString title, VoiceRoomSceneActionCoordinator::SubmitPassword submit) {
        return showPrompt(guard, std::move(title), std::move(submit));
    };
}
