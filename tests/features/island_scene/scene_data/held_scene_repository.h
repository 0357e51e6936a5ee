/*
 * Gives controller tests a repository whose fetches stay suspended until the test answers them,
 * plus a builder for small bundles. Each fetch queues a promise and waits on its future; answer,
 * fail and throwOther settle the oldest one. A test can therefore look at the state between
 * request and reply and decide the order of events.
 */
#pragma once

#include "base/async/shared_future.h"
#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/island_scene_repository.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/domain/scene_world/scene_world_public_state.h"
#include "support/abandon_held.h"

#include <deque>

namespace scene_test {

enum class Surface { none, present };

// The surface and the unavailable mark are independent: the first fills sceneWorld, the second
// sets sceneWorldState for the same version. With neither, the bundle holds just the island.
inline SceneBundlePtr bundleAt(std::int64_t sceneVersion, Surface surface = Surface::none, bool unavailable = false)
{
    auto bundle = std::make_shared<SceneBundle>();
    bundle->island = SceneIsland{QStringLiteral("isl_1"), QStringLiteral("岛"), sceneVersion};
    if (surface == Surface::present) {
        SceneWorldProjection::Fields fields;
        fields.visualSurface = SceneWorldVisualSurface{.schemaVersion = 2, .totalByteLength = 64};
        bundle->sceneWorld = std::make_shared<const SceneWorldProjection>(std::move(fields));
    }
    if (unavailable) {
        bundle->sceneWorldState =
            SceneWorldPublicState::unavailable(sceneVersion, QStringLiteral("SCENE_MISSING_OR_INVALID"));
    }
    return bundle;
}

// Each fetch waits for the test's answer, oldest first.
class HeldSceneRepository final : public IslandSceneRepository {
public:
    std::deque<async::SharedPromise<IslandSceneFetchResult>> fetches;
    // Counts fetches ever started, while the size of the queue counts those still waiting.
    int fetchCount = 0;

    QCoro::Task<IslandSceneFetchResult> fetchRevalidatedSceneBundle(QString) override
    {
        ++fetchCount;
        fetches.emplace_back();
        // The future is taken out before suspending, because settling the fetch removes its
        // promise from the queue.
        const auto answer = fetches.back().future();
        IslandSceneFetchResult result = co_await answer;
        co_return result;
    }

    // Drops the fetches still held (see abandonHeld).
    void abandon() { vantrel::test::abandonHeld(fetches); }

    void answer(SceneBundlePtr bundle)
    {
        // At least one fetch must be waiting, as front() on an empty queue is undefined. The
        // promise is copied and popped before it is settled, since that can resume the waiter,
        // which may queue a new fetch at once.
        auto promise = fetches.front();
        fetches.pop_front();
        promise.resolve(IslandSceneFetchResult{std::move(bundle), std::make_shared<int>(0)});
    }
    void answer(std::int64_t sceneVersion) { answer(bundleAt(sceneVersion)); }
    void fail(ApiFailureKind kind, const char *code)
    {
        auto promise = fetches.front();
        fetches.pop_front();
        promise.reject(std::make_exception_ptr(ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("失败"))));
    }
    void throwOther()
    {
        auto promise = fetches.front();
        fetches.pop_front();
        promise.reject(std::make_exception_ptr(std::runtime_error("broken")));
    }
};

} // namespace scene_test
