#pragma once

// SceneWorldMovePreviewInput: the serialiser of the move tool's previews. Positions are coalesced:
// at most one preview runs, only the newest waiting position is sent next, and everything of an
// older input generation is dropped. Each drain runs as one step of the world-editing edit queue
// (through the runner given at construction).
//
//   SceneWorldMovePreviewInput input([&](auto step) { return queue.enqueue<void>(step); });
//   input.offer(onResult, page, stillCurrent, "NORTH", fence, objectId, x, z);
//   const int token = input.pause();
//   co_await input.flush(token);    // fails with "SCENE_WORLD_MOVE_TAIL_FAILED" after a failed drain
//   input.resume(token);

#include "base/async/shared_future.h"
#include "features/island_scene_model/world_edit/scene_world_edit_export.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class SceneWorldNativeSession;

class SceneWorldMovePreviewInput final {
public:
    using Step = std::function<QCoro::Task<void>()>;
    // Appends a step to the edit queue and gives its completion.
    using Run = std::function<async::SharedFuture<void>(Step)>;

    explicit SceneWorldMovePreviewInput(Run run);
    ~SceneWorldMovePreviewInput();
    SceneWorldMovePreviewInput(const SceneWorldMovePreviewInput &) = delete;
    SceneWorldMovePreviewInput &operator=(const SceneWorldMovePreviewInput &) = delete;

    void offer(std::function<void(bool accepted)> result, std::shared_ptr<SceneWorldNativeSession> controller,
               std::function<bool()> stillCurrent, QString facing, SceneWorldEditExportFence fence, QString objectId,
               int x, int z);
    [[nodiscard]] int pause();
    void resume(int token);
    [[nodiscard]] async::SharedFuture<void> flush(int token);
    void invalidate();

    [[nodiscard]] bool paused() const;
    [[nodiscard]] bool draining() const;
    [[nodiscard]] bool hasPending() const;
    [[nodiscard]] int generation() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};
