/*
 * Builds a callback that opens the password dialog over a view and waits for it to close, holding
 * the view weakly because it may be gone by the time the callback runs.
 */
#include "features/island_scene/presentation/interaction/voice_room_password_prompt.h"

#include "design/controls/dialog_answer.h"
#include "features/voice_rooms/presentation/voice_room_password_dialog.h"

#include <QPointer>
#include <QWidget>

namespace {

QCoro::Task<void> showPrompt(QPointer<QWidget> view, QString title,
                             VoiceRoomSceneActionCoordinator::SubmitPassword submit)
{
    // Nothing to show over: the task completes without calling submit.
    if (!view) {
        co_return;
    }
    auto *dialog = new VoiceRoomPasswordDialog(std::move(title), std::move(submit), {}, view);
    auto answering = openForResult(dialog);
    co_await std::move(answering);
}

} // namespace

VoiceRoomSceneActionCoordinator::AskPassword voiceRoomPasswordPrompt(QWidget *view)
{
    QPointer<QWidget> guard(view);
    return [guard](QString title, VoiceRoomSceneActionCoordinator::SubmitPassword submit) {
        return showPrompt(guard, std::move(title), std::move(submit));
    };
}
