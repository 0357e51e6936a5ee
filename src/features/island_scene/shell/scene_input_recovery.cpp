/*
 * Sends one pointer input and, when a terminal one is not accepted, clears the local gesture
 * before cancelling input on the session.
 */
#include "features/island_scene/shell/scene_input_recovery.h"

#include "base/async/outcome.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"

QCoro::Task<void> dispatchSceneInputWithTerminalCleanup(std::shared_ptr<SceneWorldNativeSession> session,
                                                        std::function<void()> cleanup, SceneWorldPointerInput input,
                                                        std::function<bool()> stillCurrent)
{
    if (!session || (stillCurrent && !stillCurrent())) {
        co_return;
    }
    // A failure becomes an outcome here, so a throwing dispatch still reaches the cleanup below.
    auto sending = async::attempt(session->dispatchPointerInput(input));
    auto outcome = co_await std::move(sending);
    const bool delivered = outcome.succeeded() && outcome.value().accepted();
    // Checked again because the caller's state may have changed during the await.
    if (delivered || !input.isTerminal() || (stillCurrent && !stillCurrent())) {
        co_return;
    }
    if (cleanup) {
        cleanup();
    }
    auto cancelling = async::attempt(session->cancelInput());
    (void)co_await std::move(cancelling);
}
