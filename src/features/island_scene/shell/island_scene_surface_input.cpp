/*
 * Sends canvas pointer events to the native session through a bounded queue: forward() stamps and
 * queues an event, and a single _drain() coroutine sends the head, waits for the answer and takes
 * the next. The queue belongs to one session and is emptied when the session changes. Ownership
 * and acceptance are tested on queuing and again before each send, as they may change during a
 * wait.
 */
#include "features/island_scene/shell/island_scene_surface_input.h"

#include "base/async/outcome.h"
#include "features/island_scene/shell/scene_input_recovery.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"

IslandSceneSurfaceInput::IslandSceneSurfaceInput(Dependencies dependencies) : _deps(std::move(dependencies)) {}

IslandSceneSurfaceInput::~IslandSceneSurfaceInput()
{
    *_alive = false;
}

void IslandSceneSurfaceInput::_resetGesture()
{
    _queue.clear();
    _primary.reset();
}

bool IslandSceneSurfaceInput::_isCurrent(const std::shared_ptr<SceneWorldNativeSession> &session) const
{
    return session && _queueSession.lock() == session && _deps.session && _deps.session() == session;
}

bool IslandSceneSurfaceInput::forward(const IslandSceneSurfacePointer &pointer, const QString &type)
{
    if (!_deps.owns || !_deps.owns()) {
        return false;
    }
    const std::shared_ptr<SceneWorldNativeSession> session = _deps.session ? _deps.session() : nullptr;
    if (!session || (_deps.accepts && !_deps.accepts()) || !pointer.kind) {
        return true;
    }
    if (_queueSession.lock() != session) {
        _queueSession = session;
        _resetGesture();
    }
    // The first pointer down stays primary until its own terminal input. With pointer 3 down,
    // pointer 5 gets isPrimary false; with none down, any pointer counts as primary.
    if (type == QLatin1String("down") && !_primary) {
        _primary = pointer.pointerId;
    }
    SceneWorldPointerInput input;
    input.type = type;
    input.pointerId = pointer.pointerId;
    input.kind = *pointer.kind;
    input.x = pointer.position.x();
    input.y = pointer.position.y();
    input.button = (pointer.buttons & 2) != 0 ? 2 : 0;
    input.buttons = pointer.buttons;
    input.isPrimary = !_primary || *_primary == pointer.pointerId;
    if (input.isTerminal() && _primary == pointer.pointerId) {
        _primary.reset();
    }
    const bool coalesces = type == QLatin1String("move") || type == QLatin1String("hover");
    // Comparing only the tail keeps the order: move, up, move stay three entries, while two moves
    // in a row become one.
    if (coalesces && !_queue.isEmpty() && _queue.back().type == type && _queue.back().pointerId == input.pointerId) {
        _queue.back() = input;
        _startDrain();
        return true;
    }
    if (_queue.size() < maxQueued) {
        _queue.append(input);
        _startDrain();
        return true;
    }
    // The page fell behind: the gesture ends here.
    _resetGesture();
    auto cancelling = session->cancelInput();
    (void)cancelling;
    return true;
}

void IslandSceneSurfaceInput::_startDrain()
{
    if (!_draining) {
        auto draining = _drain();
        (void)draining;
    }
}

QCoro::Task<void> IslandSceneSurfaceInput::_drain()
{
    // Kept in the coroutine's frame, so it can be read after the object is gone. After the await,
    // no member is touched before this test.
    const std::shared_ptr<bool> alive = _alive;
    _draining = true;
    while (!_queue.isEmpty()) {
        const std::shared_ptr<SceneWorldNativeSession> session = _queueSession.lock();
        const bool open = _deps.owns && _deps.owns() && (!_deps.accepts || _deps.accepts()) && _isCurrent(session);
        if (!open) {
            _queue.clear(); // the primary pointer stays
            break;
        }
        const SceneWorldPointerInput input = _queue.takeFirst();
        std::weak_ptr<SceneWorldNativeSession> weakSession = session;
        auto stillCurrent = [this, alive, weakSession] { return *alive && _isCurrent(weakSession.lock()); };
        auto cleanup = [this, alive] {
            if (*alive) {
                _resetGesture();
            }
        };
        auto sending = async::attempt(dispatchSceneInputWithTerminalCleanup(session, cleanup, input, stillCurrent));
        auto outcome = co_await std::move(sending);
        if (!*alive) {
            co_return;
        }
        if (outcome.failed()) {
            if (_isCurrent(session)) {
                _resetGesture();
                auto cancelling = session->cancelInput();
                (void)cancelling;
            }
            break;
        }
    }
    _draining = false;
    // Events can remain when a send failed after its session was replaced; a fresh drain takes
    // them up.
    if (!_queue.isEmpty() && (!_deps.accepts || _deps.accepts())) {
        _startDrain();
    }
}
