/*
 * Switches the default island for the user who was signed in when the controller was made. The
 * write runs first; the session user and island list change after it succeeds and the same user is
 * still signed in. switchingIslandId marks a running switch, and the generation silences one that
 * outlives dispose().
 */
#include "features/islands/controllers/island_switcher_controller.h"

#include "base/async/outcome.h"

#include <QPointer>

namespace {

ApiFailure defaultIslandUpdateFailed()
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("DEFAULT_ISLAND_UPDATE_FAILED"),
                      QStringLiteral("暂时无法设置常驻岛，请稍后再试。"));
}

} // namespace

IslandSwitcherController::IslandSwitcherController(Dependencies dependencies) : _dependencies(std::move(dependencies)) {}

bool IslandSwitcherController::sessionIsCurrent() const
{
    // A controller made with no user signed in refuses every switch; two absent ids do not count
    // as a match.
    if (!_dependencies.userIdAtCreation || !_dependencies.currentUserId)
        return false;
    return _dependencies.currentUserId() == _dependencies.userIdAtCreation;
}

void IslandSwitcherController::setState(IslandSwitcherState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

void IslandSwitcherController::dispose()
{
    _disposed = true;
    ++_generation;
}

QCoro::Task<bool> IslandSwitcherController::setDefaultIsland(QString islandId)
{
    if (_state.switchingIslandId || !sessionIsCurrent())
        co_return false;
    const quint64 generation = ++_generation;
    QPointer<IslandSwitcherController> guard(this);
    // Set before the first suspension, so a second call finds the marker and returns false.
    setState(IslandSwitcherState{.switchingIslandId = islandId});

    const auto write = _dependencies.setDefaultIsland;
    const auto written = co_await async::attempt<ApiFailure>(async::invokeTask(write, islandId));
    if (!guard || generation != _generation)
        co_return false;
    if (written.failed()) {
        // An exception that is not an ApiFailure carries no failure to show, so the general one
        // takes its place.
        setState(IslandSwitcherState{.failure = written.failure() ? *written.failure() : defaultIslandUpdateFailed()});
        co_return false;
    }
    if (!sessionIsCurrent())
        co_return false; // another account is signed in now; its state is not ours to touch
    _dependencies.applyCurrentUser(written.value());
    _dependencies.applyDefaultIsland(islandId);
    setState(IslandSwitcherState{});
    co_return true;
}
