#pragma once

// One pointer input sent to the scene-world page, so that a gesture whose end did not reach the
// page is cancelled there: the page never keeps a pointer it believes to be down.
//
//   co_await dispatchSceneInputWithTerminalCleanup(session, [this] { forgetGesture(); }, input, stillCurrent);

#include "features/island_scene/scene_world/host/scene_world_pointer_input.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class SceneWorldNativeSession;

// Sends `input` unless `stillCurrent` fails. An "up" or "cancel" that the page did not take
// (failed, stale, timed out, or not answered true) runs `cleanup` and then cancels the page's
// input, while `stillCurrent` holds; a lost "down", "move" or "hover" is simply lost.
QCoro::Task<void> dispatchSceneInputWithTerminalCleanup(std::shared_ptr<SceneWorldNativeSession> session,
                                                        std::function<void()> cleanup, SceneWorldPointerInput input,
                                                        std::function<bool()> stillCurrent);
