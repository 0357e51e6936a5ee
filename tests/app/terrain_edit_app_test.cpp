// World editing of the island's terrain in the native scene world, through the whole client
// against the local service, driven by synthetic input under a private Xvfb display: the owner
// opens the creation panel and chooses "编辑地形", applies each terrain tool with a press held
// on the ground, undoes a step, discards everything, starts again and saves; the service holds
// exactly one new version and the mounted page shows the island at that version, in place.

#include "features/island_home/presentation/island_home_page.h"
#include "features/island_scene/presentation/canvas/scene_world_edit_controls.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene/shell/island_scene_world_editing.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "support/app_service_fixture.h"
#include "scene_world_app_fixture.h"
#include "support/async_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr const char *kIsland = kSceneWorldIsland;

class TerrainEditAppTest : public SceneWorldAppFixture<vantrel::test::AppServiceTest> {
protected:
    template <typename T = QAbstractButton>
    T *find(const QString &key, int timeoutMs = 10000)
    {
        T *found = nullptr;
        vantrel::test::waitUntil([&] {
            found = nullptr;
            for (T *candidate : window->findChildren<T *>(key)) {
                if (candidate->isVisible()) {
                    found = candidate;
                }
            }
            return found != nullptr;
        }, timeoutMs);
        return found;
    }

    static void click(QAbstractButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    // The creation panel's "编辑地形": opens the panel from the rail, waits for the scene's
    // launcher and chooses the entry; true once the page confirmed editing.
    bool startEditing(IslandSceneWorldEditing &editing)
    {
        QWidget *entry = nullptr;
        const bool offered = vantrel::test::waitUntil([&] {
            entry = nullptr;
            for (QWidget *candidate : window->findChildren<QWidget *>(QStringLiteral("island-creation-terrain"))) {
                if (candidate->isVisible()) {
                    entry = candidate;
                }
            }
            if (entry && entry->isEnabled()) {
                return true;
            }
            // The panel is built with the launcher it sees: open it (again) until it is offered.
            if (QAbstractButton *rail = find(QStringLiteral("island-hud-button-creation"), 2000)) {
                click(rail);
                settle(300);
            }
            return false;
        }, 30000);
        if (!offered) {
            ADD_FAILURE() << "the entry is offered: can use " << editing.canUse();
            return false;
        }
        QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
        return vantrel::test::waitUntil([&] { return editing.active(); }, 15000);
    }

    // A press held on the ground at `at`, moved a little, released once the page reported one
    // more operation; false when it did not (an object or the sea under the pointer).
    bool stroke(IslandSceneShell *view, IslandSceneWorldEditing &editing, QPoint at)
    {
        const int before = editing.operationCount();
        QTest::mousePress(view, Qt::LeftButton, {}, at);
        // Across a few cells, each step given time to reach the page.
        for (int i = 1; i <= 3; ++i) {
            settle(60);
            const QPointF p = at + QPoint(i * 10, 0);
            QMouseEvent move(QEvent::MouseMove, p, view->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &move);
        }
        const bool applied = vantrel::test::waitUntil([&] { return editing.operationCount() > before; }, 4000);
        settle(200);
        QTest::mouseRelease(view, Qt::LeftButton, {}, at + QPoint(30, 0));
        settle(150);
        return applied;
    }

    bool strokeSomewhere(IslandSceneShell *view, IslandSceneWorldEditing &editing, int &next)
    {
        static const QList<QPoint> offsets{{0, 40},  {-90, 60}, {90, 60},  {-60, 120}, {60, 120}, {0, 150},
                                           {-140, 20}, {140, 20}, {-30, -20}, {30, -20}, {0, 90},  {-100, 140}};
        const QPoint centre = view->rect().center();
        while (next < offsets.size()) {
            if (stroke(view, editing, centre + offsets[next++])) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(TerrainEditAppTest, AnOwnerAppliesEachToolUndoesDiscardsAndCommitsTheIslandReloadsAtTheNewVersion)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    IslandSceneShellSession &session = view->session();
    IslandSceneWorldEditing &editing = session.worldEditing();
    const std::shared_ptr<SceneWorldNativeSession> page = session.liveSceneWorld();
    ASSERT_TRUE(page);
    const SceneWorldHostIdentity mounted = page->identity();
    settle(600);
    shot(QStringLiteral("terrain_edit_before.png"));

    ASSERT_TRUE(startEditing(editing));
    SceneWorldEditControls *card = view->worldEditControls();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return card->isVisible(); }, 5000));
    // A bounded control at the top left, clear of the HUD's top lane, where it stays whatever is
    // chosen on it.
    const QRect placed = card->geometry();
    EXPECT_EQ(placed.left(), 16);
    EXPECT_LT(placed.top(), view->height() / 2) << "at the top left, not the bottom left";
    QAbstractButton *commit = find(QStringLiteral("scene-world-edit-commit"));
    ASSERT_NE(commit, nullptr);
    EXPECT_EQ(commit->text(), QStringLiteral("保存更改"));
    EXPECT_FALSE(commit->isEnabled()) << "nothing to save yet";

    // Each terrain tool, chosen on its chip, changes the preview where the press is held.
    int next = 0;
    for (const QString &tool : {QStringLiteral("raise"), QStringLiteral("lower"), QStringLiteral("flatten"),
                               QStringLiteral("grass"), QStringLiteral("sand")}) {
        QAbstractButton *chip = find(QStringLiteral("scene-world-tool-") + tool);
        ASSERT_NE(chip, nullptr) << tool.toStdString();
        click(chip);
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return editing.tool() == tool; }, 5000)) << tool.toStdString();
        EXPECT_TRUE(strokeSomewhere(view, editing, next)) << "the " << tool.toStdString() << " tool changes the preview";
        EXPECT_EQ(card->geometry().topLeft(), placed.topLeft()) << "the card does not move after " << tool.toStdString();
    }
    const int applied = editing.operationCount();
    EXPECT_GE(applied, 5);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return commit->isEnabled(); }, 5000));
    EXPECT_EQ(commit->text(), QStringLiteral("保存 %1 项").arg(applied));
    settle(600);
    shot(QStringLiteral("terrain_edit_tools_applied.png"));

    // Undo takes the last step back; discard drops the rest and ends editing.
    click(find(QStringLiteral("scene-world-edit-undo")));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return editing.operationCount() < applied; }, 10000));
    click(find(QStringLiteral("scene-world-edit-discard")));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !editing.active() && editing.operationCount() == 0 && !editing.cleanupPending(); },
                                         10000));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !card->isVisible(); }, 5000)) << "the card goes with editing";
    settle(600);
    shot(QStringLiteral("terrain_edit_discarded.png"));
    EXPECT_TRUE(service().requests(QStringLiteral("POST"), QStringLiteral("/islands/%1/scene-patches").arg(QLatin1String(kIsland))).empty())
        << "nothing was written";

    // Again, and saved: one patch, one version, the page shows the island at it in place.
    ASSERT_TRUE(startEditing(editing));
    next = 0;
    QAbstractButton *raise = find(QStringLiteral("scene-world-tool-raise"));
    ASSERT_NE(raise, nullptr);
    click(raise);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return editing.tool() == QLatin1String("raise"); }, 5000));
    ASSERT_TRUE(strokeSomewhere(view, editing, next));
    ASSERT_TRUE(strokeSomewhere(view, editing, next));
    commit = find(QStringLiteral("scene-world-edit-commit"));
    ASSERT_TRUE(commit && vantrel::test::waitUntil([&] { return commit->isEnabled(); }, 5000));
    click(commit);
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return page->identity().sceneVersion > mounted.sceneVersion && !session.sceneWorldPublicationInputSuspended();
    }, 30000)) << "error " << editing.error().value_or(QString()).toStdString() << ", active " << editing.active()
               << ", committing " << editing.committing() << ", patches posted "
               << service().requests(QStringLiteral("POST"), QStringLiteral("/islands/%1/scene-patches").arg(QLatin1String(kIsland))).size()
               << ", scene version " << session.sceneModel()->sceneVersion << " (page " << page->identity().sceneVersion
               << "), publication input suspended " << session.sceneWorldPublicationInputSuspended() << ", notice "
               << session.sceneWorldPublicationNotice().value_or(QString()).toStdString();
    EXPECT_EQ(page->identity().sceneVersion, mounted.sceneVersion + 1);
    EXPECT_EQ(page->identity().planRevision, mounted.planRevision + 1);
    EXPECT_NE(page->identity().contentHash, mounted.contentHash);
    EXPECT_EQ(session.liveSceneWorld(), page) << "published in place, no remount";
    EXPECT_EQ(session.sceneModel()->sceneVersion, mounted.sceneVersion + 1);
    EXPECT_FALSE(editing.active());
    EXPECT_FALSE(editing.error()) << editing.error().value_or(QString()).toStdString();
    EXPECT_EQ(service().requests(QStringLiteral("POST"), QStringLiteral("/islands/%1/scene-patches").arg(QLatin1String(kIsland))).size(), 1u);
    EXPECT_EQ(service().world()["sceneWorldVersions"][kIsland].size(), 1u) << "committed once";
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !card->isVisible(); }, 5000));
    settle(800);
    shot(QStringLiteral("terrain_edit_committed.png"));
}

} // namespace

int main(int argc, char **argv)
{
    return runSceneWorldAppTests(argc, argv);
}
