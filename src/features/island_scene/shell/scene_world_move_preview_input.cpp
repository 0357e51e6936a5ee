/*
 * Sends move previews one at a time, with a single slot for the position that waits. `offer` fills
 * the slot and starts a drain if none is set; the drain runs as a step of the given runner and
 * empties the slot until nothing waits. The generation number ties requests, drains and tokens
 * together, and `invalidate` raises it to make all earlier ones stale. To wait for the last
 * position, call `pause`, then `flush` and `resume` with the token it returned.
 */
#include "features/island_scene/shell/scene_world_move_preview_input.h"

#include "base/async/outcome.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "shared/errors/state_error.h"

// Shared rather than held directly, so that a running loop or flush can outlive the input object.
// Queued steps hold it weakly and do nothing once it is gone.
struct SceneWorldMovePreviewInput::State final : std::enable_shared_from_this<State> {
    struct Request {
        std::function<void(bool)> result;
        std::shared_ptr<SceneWorldNativeSession> controller;
        std::function<bool()> stillCurrent;
        int generation = 0;
        QString facing;
        SceneWorldEditExportFence fence;
        QString objectId;
        int x = 0;
        int z = 0;
    };

    Run run;
    std::optional<Request> pending;
    std::optional<async::SharedFuture<void>> drain;
    int generation = 0;
    bool paused = false;
    // Generation whose drain failed, kept for `flush` until the next accepted offer or
    // `invalidate` clears it.
    std::optional<int> failedGeneration;

    void start();
    static QCoro::Task<void> loop(std::shared_ptr<State> state, int token);
};

void SceneWorldMovePreviewInput::State::start()
{
    const int token = generation;
    auto completion = std::make_shared<async::SharedPromise<void>>();
    const async::SharedFuture<void> done = completion->future();
    drain = done;
    std::weak_ptr<State> weak = weak_from_this();
    const auto finish = [weak, done, completion] {
        auto state = weak.lock();
        // Cleared before `completion` resolves, so a flush woken by it does not find the finished
        // drain and wait on it again.
        if (state && state->drain && state->drain->sameAs(done)) {
            state->drain.reset();
        }
        completion->resolve();
        // Say `invalidate` moves generation 0 to 1 during a preview: a new offer finds `drain`
        // still set and only fills the slot. The old loop then stops on its token, and the waiting
        // position gets its drain here.
        if (state && state->pending && !state->drain) {
            state->start();
        }
    };
    const async::SharedFuture<void> ran = run([weak, token]() -> QCoro::Task<void> {
        if (auto state = weak.lock()) {
            co_await loop(std::move(state), token);
        }
    });
    ran.onSettled([weak, ran, token, finish] {
        // A preview that fails is reported as `result(false)` inside the loop; this branch is for
        // a failure of the step itself. Emptying the slot keeps `finish` from starting a new drain
        // straight away.
        if (auto state = weak.lock(); state && ran.hasFailed() && state->generation == token) {
            state->pending.reset();
            state->failedGeneration = token;
        }
        finish();
    });
}

QCoro::Task<void> SceneWorldMovePreviewInput::State::loop(std::shared_ptr<State> state, int token)
{
    while (state->generation == token && state->pending) {
        // Taken out before the await, so offers made meanwhile can refill the slot. With x = 1 in
        // flight, offers of 2 and then 3 leave only 3 to be sent, and the `result` of 2 is not
        // called.
        Request request = std::move(*state->pending);
        state->pending.reset();
        if (request.generation != state->generation) {
            continue;
        }
        // `stillCurrent` can be called untested because `offer` refuses an empty one.
        if (!request.stillCurrent() || !request.controller) {
            continue;
        }
        auto moving = async::attempt(request.controller->previewPlacementMove(request.fence, request.objectId, request.x,
                                                                             request.z, request.facing));
        auto outcome = co_await std::move(moving);
        // The answer is dropped without calling `result`. Going on instead of returning gives a
        // newer waiting request its turn; a changed generation ends the loop at its condition.
        if (state->generation != token || !request.stillCurrent()) {
            continue;
        }
        if (request.result) {
            request.result(outcome.succeeded() && outcome.value().accepted());
        }
    }
}

SceneWorldMovePreviewInput::SceneWorldMovePreviewInput(Run run) : _state(std::make_shared<State>())
{
    _state->run = std::move(run);
}

SceneWorldMovePreviewInput::~SceneWorldMovePreviewInput()
{
    // Whatever still runs sees a newer generation and sends nothing more.
    invalidate();
}

void SceneWorldMovePreviewInput::offer(std::function<void(bool)> result, std::shared_ptr<SceneWorldNativeSession> controller,
                                       std::function<bool()> stillCurrent, QString facing, SceneWorldEditExportFence fence,
                                       QString objectId, int x, int z)
{
    if (_state->paused || !stillCurrent || !stillCurrent()) {
        return;
    }
    _state->failedGeneration.reset();
    _state->pending = State::Request{std::move(result), std::move(controller), std::move(stillCurrent),
                                     _state->generation, std::move(facing), std::move(fence), std::move(objectId), x, z};
    if (!_state->drain) {
        _state->start();
    }
}

// Only refuses new offers: a running preview and the waiting position still go out, which is what
// `flush` waits for.
int SceneWorldMovePreviewInput::pause()
{
    _state->paused = true;
    return _state->generation;
}

void SceneWorldMovePreviewInput::resume(int token)
{
    // A token from before an `invalidate` must not lift a later pause.
    if (token == _state->generation) {
        _state->paused = false;
    }
}

async::SharedFuture<void> SceneWorldMovePreviewInput::flush(int token)
{
    std::shared_ptr<State> state = _state;
    // The lambda captures nothing and takes the state as a parameter, since parameters live in the
    // coroutine frame while the lambda object is gone after this statement.
    return async::SharedFuture<void>::fromTask([](std::shared_ptr<State> s, int t) -> QCoro::Task<void> {
        // Loops because another drain may have begun by the time this one ends. If the generation
        // changes, the flush ends without an error.
        while (s->generation == t && s->drain) {
            const async::SharedFuture<void> drain = *s->drain;
            co_await drain;
        }
        if (s->generation == t && s->failedGeneration == t) {
            throw StateError("SCENE_WORLD_MOVE_TAIL_FAILED");
        }
    }(std::move(state), token));
}

void SceneWorldMovePreviewInput::invalidate()
{
    // `drain` is left set on purpose: the old step may still be running, and clearing it would let
    // a second preview start beside it.
    ++_state->generation;
    _state->pending.reset();
    _state->paused = false;
    _state->failedGeneration.reset();
}

bool SceneWorldMovePreviewInput::paused() const
{
    return _state->paused;
}

// True from the moment a drain is handed to the runner, so also while its step waits in the queue.
bool SceneWorldMovePreviewInput::draining() const
{
    return _state->drain.has_value();
}

bool SceneWorldMovePreviewInput::hasPending() const
{
    return _state->pending.has_value();
}

int SceneWorldMovePreviewInput::generation() const
{
    return _state->generation;
}
