#include "features/islands/controllers/island_switcher_controller.h"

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
    setState(IslandSwitcherState{.switchingIslandId = islandId});

    const auto write = _dependencies.setDefaultIsland;
    std::optional<CurrentUser> user;
    std::optional<ApiFailure> failure;
    try {
        user = co_await write(islandId);
    } catch (const ApiFailure &caught) {
        failure = caught;
    } catch (...) {
        failure = defaultIslandUpdateFailed();
    }
    if (!guard || generation != _generation)
        co_return false;
    if (failure) {
        setState(IslandSwitcherState{.failure = failure});
        co_return false;
    }
    if (!sessionIsCurrent())
        co_return false; // another account is signed in now; its state is not ours to touch
    _dependencies.applyCurrentUser(*user);
    _dependencies.applyDefaultIsland(islandId);
    setState(IslandSwitcherState{});
    co_return true;
}
