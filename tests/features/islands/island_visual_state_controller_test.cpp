/*
 * Runs the real controller of one island's visual state against a repository whose calls stay open
 * until the test answers or fails them, so its state can be checked halfway through a write. With
 * a coordinator, a write gets its context from the current scene bundle. After a successful write
 * the controller fetches the visual state again and runs the hook before the write's task gives
 * true. Tests must therefore answer the write first and the fetch second. A version conflict
 * reconciles the scene, fetches once more and gives false.
 */
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/islands/controllers/island_visual_state_controller.h"
#include "features/islands/domain/island_visual_state_repository.h"
#include "held_calls.h"
#include "shared/json/json.h"

#include <gtest/gtest.h>

namespace {

// The plain and the V2 form of each write share one queue and differ in the recorded argument: the
// plain form stores an empty optional, V2 stores its context. `lastArgs()` thus tells which path
// the controller took. The placement or update itself isn't recorded, so tests can't check its
// fields here.
class FakeVisualStateRepository final : public IslandVisualStateRepository {
public:
    HeldCalls<IslandVisualState, QString> fetch;
    HeldCalls<IslandBuilding, std::optional<SceneMutationContextPtr>> createBuildings;
    HeldCalls<IslandDecoration, std::optional<SceneMutationContextPtr>> createDecorations;
    HeldCalls<IslandBuilding, std::optional<SceneMutationContextPtr>> updateBuildings;
    HeldCalls<IslandDecoration, std::optional<SceneMutationContextPtr>> updateDecorations;

    QCoro::Task<IslandVisualState> fetchVisualState(QString islandId) override { return fetch.call(islandId); }
    QCoro::Task<IslandBuilding> createBuilding(IslandBuildingPlacement) override { return createBuildings.call({}); }
    QCoro::Task<IslandBuilding> createBuildingV2(IslandBuildingPlacement, SceneMutationContextPtr c) override
    {
        return createBuildings.call(c);
    }
    QCoro::Task<IslandDecoration> createDecoration(IslandDecorationPlacement) override
    {
        return createDecorations.call({});
    }
    QCoro::Task<IslandDecoration> createDecorationV2(IslandDecorationPlacement, SceneMutationContextPtr c) override
    {
        return createDecorations.call(c);
    }
    QCoro::Task<IslandBuilding> updateBuilding(IslandBuildingUpdate) override { return updateBuildings.call({}); }
    QCoro::Task<IslandBuilding> updateBuildingV2(IslandBuildingUpdate, SceneMutationContextPtr c) override
    {
        return updateBuildings.call(c);
    }
    QCoro::Task<IslandDecoration> updateDecoration(IslandDecorationUpdate) override
    {
        return updateDecorations.call({});
    }
    QCoro::Task<IslandDecoration> updateDecorationV2(IslandDecorationUpdate, SceneMutationContextPtr c) override
    {
        return updateDecorations.call(c);
    }
};

// Buildings differ by id alone, which is what the tests compare. The id is read as Latin-1, so
// keep it to plain ASCII.
IslandBuilding building(const char *id)
{
    return IslandBuilding{.id = QString::fromLatin1(id), .islandId = QStringLiteral("isl_1"),
                          .type = QStringLiteral("CAFE"), .name = QStringLiteral("咖啡馆")};
}

IslandVisualState withBuildings(std::initializer_list<const char *> ids)
{
    IslandVisualState state;
    for (const char *id : ids)
        state.buildings.append(building(id));
    return state;
}

// The contents are fixed, so two calls with the same source describe the same write. The retry
// test relies on this for its unchanged key, and the dispose test for computing the action id from
// placement().toJson().
IslandBuildingPlacement placement(std::optional<ScenePublicationSource> source = std::nullopt)
{
    return IslandBuildingPlacement{.islandId = QStringLiteral("isl_1"), .type = QStringLiteral("CAFE"),
                                   .name = QStringLiteral("咖啡馆"), .position = {0.4, 0.6},
                                   .size = {1, 1}, .publicationSource = source};
}

// The island's scene version is 5 throughout, which is the 5 the tests expect in contexts and
// sources. Without a plan revision, sceneWorld stays null. In these tests pipeline 2 lets
// contextual writes out, while pipeline 1 makes the controller refuse an update that names a
// source scene version.
SceneBundlePtr bundle(int pipeline, std::optional<std::int64_t> planRevision = std::nullopt)
{
    auto value = std::make_shared<SceneBundle>();
    value->island = SceneIsland{QStringLiteral("isl_1"), QStringLiteral("岛"), 5};
    value->sceneChangePipelineVersion = pipeline;
    if (planRevision) {
        SceneWorldProjection::Fields fields;
        fields.planRevision = *planRevision;
        value->sceneWorld = std::make_shared<const SceneWorldProjection>(std::move(fields));
    }
    return value;
}

struct Fixture {
    std::shared_ptr<FakeVisualStateRepository> repository = std::make_shared<FakeVisualStateRepository>();
    // Read by the coordinator through a lambda at the time of use, so a test may replace it after
    // construction, as long as it does so before the write.
    SceneBundlePtr sceneBundle = bundle(2);
    int sceneReconciles = 0;
    int hooks = 0;
    // Stays null when the fixture is built with false; the controller is then given no
    // coordinator.
    std::shared_ptr<SceneMutationCoordinator> coordinator;
    std::unique_ptr<IslandVisualStateController> controller;

    explicit Fixture(bool withCoordinator = true)
    {
        if (withCoordinator) {
            coordinator = std::make_shared<SceneMutationCoordinator>(
                [this] { return sceneBundle; },
                [this]() -> QCoro::Task<bool> {
                    // Only counts and reports success; the scene bundle is not changed by a
                    // reconcile.
                    ++sceneReconciles;
                    co_return true;
                },
                QStringLiteral("epoch:0"));
        }
        controller = std::make_unique<IslandVisualStateController>(QStringLiteral("isl_1"), repository, coordinator,
                                                                   [this]() -> QCoro::Task<void> {
                                                                       ++hooks;
                                                                       co_return;
                                                                   });
    }

    // The lambdas above hold `this`, so a copy would go on counting in the original. Declaring
    // these also rules out an implicit move.
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
    // Some tests end with a write still open, such as the retry. The body runs before the members
    // are destroyed, so those calls are given up while the controller is alive.
    ~Fixture()
    {
        vantrel::test::abandonHeld(repository->fetch, repository->createBuildings, repository->createDecorations,
                         repository->updateBuildings, repository->updateDecorations);
    }

    // Gives the controller content without a fetch, so the fetch counts in the tests come from
    // writes and refreshes alone.
    void showing(IslandVisualState state) { controller->replaceFromSnapshot(std::move(state)); }
};

TEST(IslandVisualStateController, WriteRefreshesAndRunsTheHookAndASecondWriteIsRefused)
{
    Fixture f;
    f.showing(withBuildings({"b1"}));
    auto first = started(f.controller->placeBuilding(placement()));
    ASSERT_EQ(f.repository->createBuildings.pending(), 1u);
    // A filled optional proves that the V2 form was used; the next line dereferences it, so the
    // test has to stop here if it is empty.
    ASSERT_TRUE(f.repository->createBuildings.lastArgs());
    EXPECT_EQ((*f.repository->createBuildings.lastArgs())->sceneVersion(), 5);

    // The first write is still open, so this one is refused at once: its result is there without
    // any answer, and the count stays at 1.
    auto second = started(f.controller->placeBuilding(placement()));
    EXPECT_FALSE(second.result());
    EXPECT_EQ(f.repository->createBuildings.count(), 1);

    f.repository->createBuildings.answer(building("b2"));
    // The write has succeeded, but the controller remains busy until the follow-up fetch is
    // answered. The lock covers both steps, so no second write can start on the old state.
    EXPECT_TRUE(f.controller->isMutating());
    EXPECT_TRUE(f.controller->state().isRefreshing);
    f.repository->fetch.answer(withBuildings({"b1", "b2"}));
    EXPECT_TRUE(first.result());
    EXPECT_EQ(f.hooks, 1);
    EXPECT_FALSE(f.controller->isMutating());
    EXPECT_EQ(f.controller->state().visualState->buildings.size(), 2);
}

TEST(IslandVisualStateController, WithoutACoordinatorOnlyWritesWithoutAPublicationSourceGoOut)
{
    Fixture f(false);
    f.showing(withBuildings({"b1"}));
    // A publication source can only be checked against a context, and without a coordinator there
    // is none, so nothing is sent. The failure goes to refreshFailure, and the shown content keeps
    // its ready status.
    auto refused = started(f.controller->placeBuilding(placement(ScenePublicationSource{5, 2})));
    EXPECT_FALSE(refused.result());
    EXPECT_EQ(f.repository->createBuildings.count(), 0);
    EXPECT_EQ(f.controller->state().status, IslandVisualStateStatus::ready);
    EXPECT_EQ(f.controller->state().refreshFailure->code(), "CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED");

    auto legacy = started(f.controller->placeBuilding(placement()));
    ASSERT_EQ(f.repository->createBuildings.pending(), 1u);
    EXPECT_FALSE(f.repository->createBuildings.lastArgs()); // the legacy write, no context
    // The legacy write takes the same second step: its task gives true after the fetch.
    f.repository->createBuildings.answer(building("b2"));
    f.repository->fetch.answer(withBuildings({"b1", "b2"}));
    EXPECT_TRUE(legacy.result());
}

TEST(IslandVisualStateController, BuildingUpdateWithOnlyASourceSceneVersionNamesItInTheIdentity)
{
    Fixture legacyPipeline;
    // Replaced before any write. The update names version 5, which matches the scene, so the
    // refusal comes from the pipeline version and not from a stale source.
    legacyPipeline.sceneBundle = bundle(1);
    legacyPipeline.showing(withBuildings({"b1"}));
    IslandBuildingUpdate update{.islandId = QStringLiteral("isl_1"), .buildingId = QStringLiteral("b1"),
                                .isLocked = true, .sourceSceneVersion = 5};
    EXPECT_FALSE(started(legacyPipeline.controller->updateBuilding(update)).result());
    EXPECT_EQ(legacyPipeline.repository->updateBuildings.count(), 0);
    EXPECT_EQ(legacyPipeline.controller->state().refreshFailure->code(), "CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED");

    Fixture f;
    f.showing(withBuildings({"b1"}));
    // The same update on pipeline 2 does go out. Being offline leaves open whether the service got
    // it, so the coordinator keeps the context for a retry.
    auto attempt = started(f.controller->updateBuilding(update));
    f.repository->updateBuildings.fail(apiFailure(ApiFailureKind::offline, "API_OFFLINE"));
    EXPECT_FALSE(attempt.result());
    // The island and building ids are part of the action's name, and the JSON holds only the
    // fields that were set: isLocked and sourceSceneVersion. If the version were left out of the
    // identity, this id would not be found.
    const QString expectedId = sceneMutationActionId(QStringLiteral("visual:update-building:isl_1:b1"),
                                                     Json::parse(R"({"isLocked": true, "sourceSceneVersion": 5})"));
    EXPECT_TRUE(f.coordinator->hasRetainedContext(expectedId));
}

TEST(IslandVisualStateController, RepeatedWriteAfterAnUncertainFailureReusesItsIdempotencyKey)
{
    Fixture f;
    f.showing(withBuildings({"b1"}));
    auto first = started(f.controller->placeBuilding(placement()));
    // Copied before the failure, since lastArgs() will name the second write afterwards.
    const QString key = (*f.repository->createBuildings.lastArgs())->idempotencyKey();
    // A 503 doesn't say whether the building was created. A retry under a new key could create it
    // twice, while the same key lets the service recognise the repeat.
    f.repository->createBuildings.fail(apiFailure(ApiFailureKind::server, "SERVER_ERROR", {}, 503));
    EXPECT_FALSE(first.result());
    EXPECT_EQ(f.controller->state().refreshFailure->code(), "SERVER_ERROR");

    auto again = started(f.controller->placeBuilding(placement()));
    EXPECT_EQ((*f.repository->createBuildings.lastArgs())->idempotencyKey(), key);
}

TEST(IslandVisualStateController, PublicationSourceMustMatchTheContext)
{
    Fixture f;
    // Version 5 with plan revision 8, so the source {5, 8} matches both numbers.
    f.sceneBundle = bundle(2, 8);
    f.showing(withBuildings({"b1"}));
    auto matching = started(f.controller->placeBuilding(placement(ScenePublicationSource{5, 8})));
    ASSERT_EQ(f.repository->createBuildings.pending(), 1u);
    EXPECT_EQ((*f.repository->createBuildings.lastArgs())->expectedPlanRevision(), 8);
    f.repository->createBuildings.answer(building("b2"));
    f.repository->fetch.answer(withBuildings({"b1", "b2"}));
    EXPECT_TRUE(matching.result());

    // A write without a publication source on a scene with a plan revision, and a stale source.
    for (const std::optional<ScenePublicationSource> source :
         {std::optional<ScenePublicationSource>{}, std::optional<ScenePublicationSource>{ScenePublicationSource{4, 8}}}) {
        // Neither source gets past the local check: the first is absent although the scene has a
        // revision, the second names version 4 where the scene has 5. The create count stays at 1,
        // from the matching write above.
        const int reconcilesBefore = f.sceneReconciles;
        auto refused = started(f.controller->placeBuilding(placement(source)));
        EXPECT_EQ(f.repository->createBuildings.count(), 1);
        f.repository->fetch.answer(withBuildings({"b1", "b2"})); // the reconcile's refresh
        // The task ends only once the reconcile's fetch is answered, so readiness is asserted
        // before the result is read.
        ASSERT_TRUE(refused.isReady());
        EXPECT_FALSE(refused.result());
        EXPECT_EQ(f.sceneReconciles, reconcilesBefore + 1);
        // The same code as a conflict sent by the service, though no write left the client.
        EXPECT_EQ(f.controller->state().refreshFailure->code(), "SCENE_VERSION_CONFLICT");
        EXPECT_EQ(f.controller->state().refreshFailure->message(), "场景已变化并刷新，请重新预览后再操作。");
    }
}

TEST(IslandVisualStateController, ServiceConflictReconcilesTheSceneAndTheVisualState)
{
    Fixture f;
    f.showing(withBuildings({"b1"}));
    auto attempt = started(f.controller->placeBuilding(placement()));
    f.repository->createBuildings.fail(apiFailure(ApiFailureKind::validation, "SCENE_VERSION_CONFLICT", {}, 409));
    // The scene is reconciled first, and the visual state is fetched after it; that fetch is still
    // open here.
    EXPECT_EQ(f.sceneReconciles, 1);
    ASSERT_EQ(f.repository->fetch.pending(), 1u);
    f.repository->fetch.answer(withBuildings({"b1", "b9"}));
    EXPECT_FALSE(attempt.result());
    // The hook runs here too, although the write failed, because the reconcile has brought in new
    // content.
    EXPECT_EQ(f.hooks, 1);
    EXPECT_EQ(f.controller->state().visualState->buildings.size(), 2); // the reconciled state stays
    EXPECT_EQ(f.controller->state().refreshFailure->message(), "场景已变化并刷新，请重新预览后再操作。");
}

TEST(IslandVisualStateController, SnapshotWinsOverARefreshInFlight)
{
    Fixture f;
    // Started first and answered last: its reply is older than the snapshot, so it is dropped and
    // the refresh gives false.
    auto refresh = f.controller->refresh();
    f.showing(withBuildings({"snap"}));
    f.repository->fetch.answer(withBuildings({"old"}));
    EXPECT_FALSE(refresh.result());
    EXPECT_EQ(f.controller->state().visualState->buildings.front().id, "snap");
}

TEST(IslandVisualStateController, SessionResetDuringAWriteDropsItsCompletion)
{
    Fixture f;
    f.showing(withBuildings({"b1"}));
    auto attempt = started(f.controller->placeBuilding(placement()));
    // The reset comes while the create is open. Its late answer must not start the follow-up
    // fetch, which would bring the old session's content back, so the fetch count stays at 0 and
    // the status at loading.
    f.controller->resetForSession();
    f.repository->createBuildings.answer(building("b2"));
    EXPECT_FALSE(attempt.result());
    EXPECT_EQ(f.controller->state().status, IslandVisualStateStatus::loading);
    EXPECT_EQ(f.repository->fetch.count(), 0);
}

TEST(IslandVisualStateController, FailedRefreshKeepsContentOrGivesTheFailureStatus)
{
    Fixture f;
    // Nothing is shown yet, so the failure itself decides the status.
    auto first = f.controller->refresh();
    f.repository->fetch.fail(apiFailure(ApiFailureKind::forbidden, "FORBIDDEN"));
    EXPECT_EQ(f.controller->state().status, IslandVisualStateStatus::forbidden);

    f.showing(withBuildings({"b1"}));
    // With content on screen the same kind of event is milder: the status stays ready, the
    // building stays, and the error is set beside them.
    auto later = f.controller->refresh();
    f.repository->fetch.fail(apiFailure(ApiFailureKind::offline, "API_OFFLINE"));
    EXPECT_EQ(f.controller->state().status, IslandVisualStateStatus::ready);
    EXPECT_EQ(f.controller->state().visualState->buildings.size(), 1);
    EXPECT_EQ(f.controller->state().refreshFailure->code(), "API_OFFLINE");

    // An empty reply is a success and not a failure, so it does replace the shown building.
    auto emptied = f.controller->refresh();
    f.repository->fetch.answer({});
    EXPECT_EQ(f.controller->state().status, IslandVisualStateStatus::empty);
}

TEST(IslandVisualStateController, SceneRefreshTokenTakenBeforeAWriteIsRefused)
{
    Fixture f;
    f.showing(withBuildings({"b1"}));
    // Stands for a scene read that began before the write and so can't know about b2.
    const auto token = f.controller->refreshToken();
    auto attempt = started(f.controller->placeBuilding(placement()));
    // No token is handed out during a write, so a scene read begun now could not replace the state
    // either.
    EXPECT_FALSE(f.controller->refreshToken());
    EXPECT_FALSE(f.controller->replaceFromSceneRefresh(withBuildings({"scene"}), token));
    f.repository->createBuildings.answer(building("b2"));
    f.repository->fetch.answer(withBuildings({"b1", "b2"}));
    // The old token stays refused after the write is done, since accepting it would undo b2. Only
    // a token taken afterwards is good.
    EXPECT_FALSE(f.controller->replaceFromSceneRefresh(withBuildings({"scene"}), token));
    EXPECT_TRUE(f.controller->replaceFromSceneRefresh(withBuildings({"scene"}), f.controller->refreshToken()));
}

TEST(IslandVisualStateController, DisposeCancelsItsRetainedActionsAndSilencesTheController)
{
    Fixture f;
    f.showing(withBuildings({"b1"}));
    auto attempt = started(f.controller->placeBuilding(placement()));
    f.repository->createBuildings.fail(apiFailure(ApiFailureKind::offline, "API_OFFLINE"));
    // Built from the same name and JSON as the controller's own id; a change to either in the
    // controller must be made here too.
    const QString id = sceneMutationActionId(QStringLiteral("visual:create-building:isl_1"), placement().toJson());
    EXPECT_TRUE(f.coordinator->hasRetainedContext(id));

    int changes = 0;
    // Connected after the failure, so that only changes from dispose onwards are counted.
    QObject::connect(f.controller.get(), &IslandVisualStateController::changed, f.controller.get(), [&] { ++changes; });
    f.controller->dispose();
    // The coordinator outlives the controller's work, so dispose has to remove the retained
    // context itself.
    EXPECT_FALSE(f.coordinator->hasRetainedContext(id));
    // A snapshot after dispose neither emits a change nor replaces the state: b1 is still there.
    f.controller->replaceFromSnapshot(withBuildings({"later"}));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(f.controller->state().visualState->buildings.front().id, "b1");
}

} // namespace
