#include "features/islands/controllers/island_name_controller.h"

#include "features/islands/domain/island_name_rules.h"

#include <QPointer>

namespace {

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
        setState(IslandNameState{});
        co_return true;
    }

    const quint64 generation = ++_generation;
    QPointer<IslandNameController> guard(this);
    const auto applyName = _dependencies.applyName;
    const auto updateIsland = _dependencies.updateIsland;
    applyName(island.id, trimmed);
    setState(IslandNameState{.isSaving = true});

    std::optional<IslandWriteResult> result;
    std::optional<ApiFailure> failure;
    try {
        result = co_await updateIsland(island.id, trimmed);
    } catch (const ApiFailure &caught) {
        failure = caught;
    } catch (...) {
        failure = islandUpdateFailed();
    }
    if (!guard || generation != _generation)
        co_return false;
    if (failure) {
        applyName(island.id, island.name); // the previous name shows again
        setState(IslandNameState{.failure = failure});
        co_return false;
    }
    applyName(result->island.id, result->island.name);
    setState(IslandNameState{});
    co_return true;
}
