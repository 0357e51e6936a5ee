/*
 * Applies a new island name at once, sends the write, then either confirms the name the service
 * returned or puts the old one back. Progress and failure go out through setState() and changed();
 * isSaving refuses a second rename meanwhile, and the generation lets dispose() cut off a write
 * still running.
 */
#include "features/islands/controllers/island_name_controller.h"

#include "base/async/outcome.h"
#include "features/islands/domain/island_name_rules.h"

#include <QPointer>

namespace {

// Stands in when the write throws something other than an ApiFailure, so the state still has a
// failure to show.
ApiFailure islandUpdateFailed()
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("ISLAND_UPDATE_FAILED"),
                      QStringLiteral("暂时无法修改岛名，请稍后再试。"));
}

} // namespace

IslandNameController::IslandNameController(Dependencies dependencies) : _dependencies(std::move(dependencies)) {}

void IslandNameController::setState(IslandNameState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

void IslandNameController::dispose()
{
    _disposed = true;
    ++_generation;
}

QCoro::Task<bool> IslandNameController::rename(IslandSummary island, QString name)
{
    if (_state.isSaving)
        co_return false;
    const std::optional<QString> valid = validIslandName(name);
    if (!valid) {
        setState(IslandNameState{.failure = islandNameInvalid()});
        co_return false;
    }
    const QString trimmed = *valid;
    if (trimmed == island.name) {
        // An unchanged name counts as success without a write, and the fresh state clears an
        // earlier failure.
        setState(IslandNameState{});
        co_return true;
    }

    const quint64 generation = ++_generation;
    QPointer<IslandNameController> guard(this);
    const auto applyName = _dependencies.applyName;
    const auto updateIsland = _dependencies.updateIsland;
    applyName(island.id, trimmed);
    setState(IslandNameState{.isSaving = true});

    const auto updated = co_await async::attempt<ApiFailure>(async::invokeTask(updateIsland, island.id, trimmed));
    // False here does not mean that the write failed: the controller was destroyed or disposed
    // while it ran.
    if (!guard || generation != _generation)
        co_return false;
    if (updated.failed()) {
        applyName(island.id, island.name); // the previous name shows again
        setState(IslandNameState{.failure = updated.failure() ? *updated.failure() : islandUpdateFailed()});
        co_return false;
    }
    const IslandWriteResult &result = updated.value();
    // The name the service returned replaces the one applied early, in case they differ.
    applyName(result.island.id, result.island.name);
    setState(IslandNameState{});
    co_return true;
}
