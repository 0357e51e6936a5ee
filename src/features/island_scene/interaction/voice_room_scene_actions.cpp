/*
 * Decides whether the member is already in a voice room and runs the coroutines that enter or
 * leave one. Entering tries the room directly unless it is known to have a password, and opens the
 * prompt for a protected room or after a password-required refusal. The prompt gets a submit
 * function that makes the actual entry attempt, and the caller's `stillCurrent` check is asked
 * again before each of these attempts.
 */
#include "features/island_scene/interaction/voice_room_scene_actions.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"

#include <algorithm>

namespace {

// A plain coroutine with its inputs by value: a capturing lambda coroutine would read its
// captures through the closure, which may be gone by the time it resumes.
QCoro::Task<bool> submitPassword(VoiceRoomSceneActionCoordinator::StillCurrent stillCurrent,
                                 VoiceRoomSceneActionCoordinator::EnterRoom enterRoom, QString roomId,
                                 QString password)
{
    // The prompt can stay open while the scene changes, so each submission checks again; a stale
    // one answers false without calling `enterRoom`.
    if (!stillCurrent()) {
        co_return false;
    }
    auto entered = co_await enterRoom(roomId, password);
    co_return entered;
}

} // namespace

bool VoiceRoomSceneActionCoordinator::isCurrent(const std::optional<QString> &currentMemberId,
                                                const std::optional<QString> &currentRoomId,
                                                const IslandSceneVoiceRoom &room)
{
    if (currentRoomId && *currentRoomId == room.id) {
        return true;
    }
    if (!currentMemberId) {
        return false;
    }
    return std::any_of(room.participants.begin(), room.participants.end(),
                       [&](const IslandSceneVoiceRoomParticipant &p) { return p.id == *currentMemberId; });
}

QCoro::Task<void> VoiceRoomSceneActionCoordinator::enter(bool roomIsCurrent, StillCurrent stillCurrent,
                                                         EnterRoom enterRoom, AskPassword askPassword,
                                                         IslandSceneVoiceRoom room)
{
    // An empty `stillCurrent` counts as stale; it is tested before the call because calling an
    // empty std::function throws.
    if (roomIsCurrent || !stillCurrent || !stillCurrent()) {
        co_return;
    }
    bool needsPassword = room.hasPassword;
    if (!needsPassword) {
        const QString roomId = room.id;
        const std::optional<QString> noPassword;
        const auto entered = co_await async::attempt<ApiFailure>(async::invokeTask(enterRoom, roomId, noPassword));
        if (entered.failedOtherwise()) {
            entered.rethrowIfFailed();
        }
        const ApiFailure *failure = entered.failure();
        // Ends here on any completed call, even one that answered false, on any other API code,
        // and when the scene changed during the await. Only a password refusal in a current scene
        // goes on to the prompt.
        if (!failure || failure->code() != QLatin1String(passwordRequiredCode) || !stillCurrent()) {
            co_return;
        }
        needsPassword = true;
    }
    if (!needsPassword || !askPassword) {
        co_return;
    }
    const QString roomId = room.id;
    SubmitPassword submit = [stillCurrent, enterRoom, roomId](QString password) {
        return submitPassword(stillCurrent, enterRoom, roomId, std::move(password));
    };
    co_await askPassword(room.name, std::move(submit));
}

QCoro::Task<void> VoiceRoomSceneActionCoordinator::leave(LeaveRoom leaveRoom, IslandSceneVoiceRoom room)
{
    auto left = co_await leaveRoom(room.id);
    (void)left;
}
