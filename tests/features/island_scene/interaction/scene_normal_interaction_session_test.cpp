/*
 * Drives an interaction session through select, activate, miss and escape, with a harness that
 * stands in for the scene and records each callback as a string. The session asks the harness for
 * the model and mode flags through callbacks, so a test can change them between calls and see a
 * selection become stale. The order of the recorded strings shows which action ran and whether
 * pending taps were cancelled after it. A promise can hold room entry open, which makes the state
 * during a running action observable.
 */
#include "features/island_scene/interaction/scene_normal_interaction_session.h"

#include "base/async/shared_future.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Gives one room, one lamp and one hall, each with a different action. Passing another label makes
// an earlier room intent stale; withRoom = false removes the room altogether, while the lamp and
// hall stay.
IslandSceneViewModelPtr scene(const QString &roomLabel = QStringLiteral("进入语音房"), bool withRoom = true)
{
    IslandSceneViewModel model;
    if (withRoom) {
        IslandSceneVoiceRoom room;
        room.id = QStringLiteral("room-1");
        room.interaction = SceneInteraction{true, SceneInteractionAction::voiceRoom, roomLabel, std::nullopt};
        model.voiceRooms.append(room);
    }
    IslandSceneDecoration lamp;
    lamp.id = QStringLiteral("lamp");
    lamp.interaction = SceneInteraction{true, SceneInteractionAction::showInfo, QStringLiteral("路灯"), std::nullopt};
    model.decorations.append(lamp);
    IslandSceneBuilding hall;
    hall.id = QStringLiteral("hall");
    hall.interaction = SceneInteraction{true, SceneInteractionAction::openPanel, QStringLiteral("听歌"),
                                        SceneInteractionPanel::musicRoom};
    model.buildings.append(hall);
    return std::make_shared<const IslandSceneViewModel>(std::move(model));
}

// Copies the interaction from the model so that the intent matches the scene at the time of the
// call. Whatever is not found among rooms and decorations gets the first building's interaction,
// so the model needs at least one building and a mistyped id is not reported.
SceneInteractionIntent intentFor(const IslandSceneViewModel &model, SceneObjectKind kind, const QString &id,
                                 SceneInteractionTrigger trigger)
{
    const auto find = [&]() -> SceneInteraction {
        for (const auto &r : model.voiceRooms)
            if (kind == SceneObjectKind::voiceRoom && r.id == id) return *r.interaction;
        for (const auto &d : model.decorations)
            if (kind == SceneObjectKind::decoration && d.id == id) return *d.interaction;
        return *model.buildings.front().interaction;
    };
    return {.target = {kind, id}, .interaction = find(), .trigger = trigger};
}

// The callbacks capture this, so a harness must stay where it was built. The session is declared
// after the data its callbacks use, which means that data is constructed before it and destroyed
// after it.
struct SessionHarness {
    IslandSceneViewModelPtr model = scene();
    bool mounted = true, build = false, inRoom = false;
    QStringList calls;
    // While empty, entering a room finishes at once; when set, enterRoom records its call and then
    // waits until the test resolves the promise.
    std::optional<async::SharedPromise<void>> pendingEntry;
    SceneNormalInteractionSession session{{
        .scene = [this] { return model; },
        .runtimeMounted = [this] { return mounted; },
        .buildMode = [this] { return build; },
        .isCurrentRoom = [this](const IslandSceneVoiceRoom &) { return inRoom; },
        .enterRoom = [this](IslandSceneVoiceRoom room) -> QCoro::Task<void> {
            calls << "enter:" + room.id;
            if (pendingEntry) {
                const auto future = pendingEntry->future();
                co_await future;
            }
        },
        .leaveRoom = [this](IslandSceneVoiceRoom room) -> QCoro::Task<void> {
            calls << "leave:" + room.id;
            co_return;
        },
        .openPanel = [this](SceneInteractionPanel, QString id) { calls << "panel:" + id; },
        .showInfo = [this](QString message, QString title) -> QCoro::Task<void> {
            // The title is written before the message, the reverse of the parameter order:
            // "info:路灯/装饰" is the lamp's label as title and its kind word as message.
            calls << "info:" + title + "/" + message;
            co_return;
        },
        .cancelPendingTaps = [this] { calls << "cancel-taps"; },
    }};

    SceneInteractionIntent intent(SceneObjectKind kind, const QString &id,
                                  SceneInteractionTrigger trigger = SceneInteractionTrigger::select)
    {
        return intentFor(*model, kind, id, trigger);
    }
};

TEST(SceneNormalInteractionSession, SelectThenActivateCarriesOutTheAction)
{
    struct Case {
        SceneObjectKind kind;
        QString id;
        bool inRoom;
        QString call;
        bool selectsTarget;
    } cases[] = {
        {SceneObjectKind::voiceRoom, "room-1", false, "enter:room-1", true},
        {SceneObjectKind::voiceRoom, "room-1", true, "leave:room-1", true},
        {SceneObjectKind::building, "hall", false, "panel:hall", false},
        {SceneObjectKind::decoration, "lamp", false, "info:路灯/装饰", false},
    };
    // A new harness for each case keeps calls and selection from carrying over. The two room cases
    // differ only in inRoom, which turns the same activation from entering into leaving.
    for (const Case &c : cases) {
        SessionHarness h;
        h.inRoom = c.inRoom;
        h.session.handleIntent(h.intent(c.kind, c.id));
        ASSERT_TRUE(h.session.selectedIntent()) << c.call.toStdString();
        // Selecting a room also sets the selected target; for the building and the decoration only
        // the intent is kept.
        EXPECT_EQ(h.session.selectedTarget().has_value(), c.selectsTarget) << c.call.toStdString();
        h.session.handleIntent(h.intent(c.kind, c.id, SceneInteractionTrigger::activate));
        // The calls are read without awaiting anything, which works because no callback suspends
        // while pendingEntry is empty. Taps are cancelled after the action, not before it.
        EXPECT_EQ(h.calls, (QStringList{c.call, "cancel-taps"})) << c.call.toStdString();
        EXPECT_FALSE(h.session.selectedIntent()) << c.call.toStdString();
        EXPECT_FALSE(h.session.selectedTarget()) << c.call.toStdString();
    }
}

TEST(SceneNormalInteractionSession, ActivationsThatDoNotMatchOnlySelectOrClear)
{
    SessionHarness h;
    h.session.handleIntent(h.intent(SceneObjectKind::voiceRoom, "room-1"));
    // Another object's activate intent: selected, not executed.
    h.session.handleIntent(h.intent(SceneObjectKind::decoration, "lamp", SceneInteractionTrigger::activate));
    EXPECT_TRUE(h.calls.isEmpty());
    EXPECT_EQ(h.session.selectedIntent()->target.id, "lamp");

    // The label changed after selection: nothing runs, the selection goes.
    h.session.handleIntent(h.intent(SceneObjectKind::voiceRoom, "room-1"));
    // Copied by value because the selection is cleared below, and the same intent is needed again
    // for the later steps.
    const auto selected = *h.session.selectedIntent();
    h.model = scene(QStringLiteral("加入"));
    // The selected intent still carries the label "进入语音房" while the model now says "加入", so the
    // room is not entered; the taps are still cancelled.
    vantrel::test::awaitResult(h.session.activateSelected());
    EXPECT_EQ(h.calls, QStringList{"cancel-taps"});
    EXPECT_FALSE(h.session.selectedIntent());

    // Build mode, or no runtime: nothing at all.
    h.calls.clear();
    // Restoring the first label makes the saved intent current again, so that only build mode or
    // the missing runtime can stop the next two activations.
    h.model = scene();
    h.session.handleIntent(selected);
    h.build = true;
    vantrel::test::awaitResult(h.session.activateSelected());
    h.build = false;
    h.mounted = false;
    vantrel::test::awaitResult(h.session.activateSelected());
    // Unlike the stale case above, not even the taps are cancelled, and the selection survives.
    EXPECT_TRUE(h.calls.isEmpty());
    EXPECT_TRUE(h.session.selectedIntent());

    // The room left the scene: nothing runs and the stale selection goes.
    h.mounted = true;
    h.model = scene(QStringLiteral("进入语音房"), false);
    // execute is given the intent directly instead of reading the selection, and it still checks
    // it against the current scene.
    vantrel::test::awaitResult(h.session.execute(selected));
    EXPECT_EQ(h.calls, QStringList{"cancel-taps"});
    EXPECT_FALSE(h.session.selectedIntent());
}

TEST(SceneNormalInteractionSession, OneActionAtATimeThenMissAndEscape)
{
    SessionHarness h;
    // The promise must exist before the activation, since enterRoom looks for it when it is
    // called.
    h.pendingEntry.emplace();
    h.session.handleIntent(h.intent(SceneObjectKind::voiceRoom, "room-1"));
    auto running = h.session.activateSelected();
    EXPECT_TRUE(h.session.isExecuting());
    h.session.handleIntent(h.intent(SceneObjectKind::decoration, "lamp")); // ignored while executing
    // This must finish while the promise is still unresolved: a second action is turned away, not
    // queued behind the first.
    vantrel::test::awaitResult(h.session.execute(h.intent(SceneObjectKind::voiceRoom, "room-1")));
    // There is no "cancel-taps" yet because the first action is still waiting, and the selection
    // stays until it ends.
    EXPECT_EQ(h.calls, QStringList{"enter:room-1"});
    EXPECT_EQ(h.session.selectedIntent()->target.id, "room-1");
    h.pendingEntry->resolve();
    // The task is awaited only after the promise is resolved; the other way round the wait would
    // have nothing to end it.
    vantrel::test::awaitResult(std::move(running));
    EXPECT_FALSE(h.session.isExecuting());
    EXPECT_FALSE(h.session.selectedIntent());

    EXPECT_FALSE(h.session.handleEscape()) << "nothing selected: the key goes on";
    h.session.handleIntent(h.intent(SceneObjectKind::building, "hall"));
    EXPECT_TRUE(h.session.handleEscape());
    EXPECT_FALSE(h.session.selectedIntent());
    h.session.handleIntent(h.intent(SceneObjectKind::building, "hall"));
    h.session.handleMiss();
    EXPECT_FALSE(h.session.selectedIntent());
}

} // namespace
