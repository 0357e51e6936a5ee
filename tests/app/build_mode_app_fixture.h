#pragma once

// Build mode in the whole client, on the sample island: the owner (or another member) opens the
// island, enters build mode the way a user does, and drives the scene with synthetic pointer
// events; the local service says what was written and applied.
//
//   class BuildMoveAppTest : public BuildModeAppFixture {};
//   IslandSceneShell *view = startOn(vantrel::test::LocalService::sampleToken, island(), true);
//   ASSERT_TRUE(enterBuildMode(view));

#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/island_home/presentation/island_home_modes.h"
#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/presentation/island_scene_widget.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"
#include "features/island_scene/presentation/shell/island_scene_world_interaction.h"
#include "scene_world_app_fixture.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStringList>
#include <QTest>

#include <optional>

class BuildModeAppFixture : public SceneWorldAppFixture<vantrel::test::AppServiceTest> {
protected:
    static QString island() { return QString::fromLatin1(kSceneWorldIsland); }

    // Signs in with `token`, opens `island` and waits for its scene: the scene world's first
    // content, or the game when `sceneWorld` is false. None when it did not come up (recorded).
    IslandSceneShell *startOn(const char *token, const QString &island, bool sceneWorld)
    {
        // The game: the client without the scene-world views, as where no web engine runs.
        extras.sceneWorld = sceneWorld;
        startAs(token);
        settle(500);
        if (location() != AppRoutes::island(island)) {
            router().go(AppRoutes::island(island));
        }
        if (!readyHome(island)) {
            ADD_FAILURE() << "no island home";
            return nullptr;
        }
        IslandSceneShell *view = shell();
        if (!view) {
            ADD_FAILURE() << "no scene shell";
            return nullptr;
        }
        IslandSceneShellSession &session = view->session();
        const bool settled = vantrel::test::waitUntil([&] {
            return sceneWorld ? session.isSceneWorldReady() || session.sceneWorldFailureCode().has_value()
                              : session.isGameMounted();
        }, 60000);
        if (!settled || session.sceneWorldFailureCode()) {
            ADD_FAILURE() << "scene not ready: " << session.sceneWorldFailureCode().value_or(QString()).toStdString();
            return nullptr;
        }
        return view;
    }

    QWidget *button(const QString &key)
    {
        for (QWidget *b : window->findChildren<QWidget *>(key)) {
            if (b->isVisible() && b->isEnabled()) {
                return b;
            }
        }
        return nullptr;
    }

    QWidget *creationPanel()
    {
        for (QWidget *panel : window->findChildren<QWidget *>(QStringLiteral("island-creation-panel"))) {
            if (panel->isVisible()) {
                return panel;
            }
        }
        return nullptr;
    }

    IslandSceneWidget *sceneWidget() { return window->findChild<IslandSceneWidget *>(); }
    IslandHomeModes *modes() { return window->findChild<IslandHomeModes *>(); }

    // Build mode as the user enters it: the rail's creation panel, its build entry. The panel
    // lists what the user's role on the island allowed when it opened, so it is opened once the
    // role is known, and opened again when it came up without the entry.
    bool enterBuildMode(IslandSceneShell *view)
    {
        if (!vantrel::test::waitUntil([&] { return modes() && modes()->role().has_value(); }, 30000)) {
            ADD_FAILURE() << "no role on the island";
            return false;
        }
        QWidget *entry = nullptr;
        if (!vantrel::test::waitUntil([&] {
                QWidget *creation = button(QStringLiteral("island-hud-button-creation"));
                if (!creation) {
                    return false;
                }
                if (!creationPanel()) {
                    QTest::mouseClick(creation, Qt::LeftButton);
                    vantrel::test::waitUntil([&] { return creationPanel() != nullptr; }, 5000);
                }
                if (vantrel::test::waitUntil([&] { return (entry = button(QStringLiteral("island-creation-build"))) != nullptr; },
                                             3000)) {
                    return true;
                }
                QTest::mouseClick(creation, Qt::LeftButton); // closes it; the next round opens it again
                vantrel::test::waitUntil([&] { return creationPanel() == nullptr; }, 5000);
                return false;
            }, 30000)) {
            QStringList rows;
            if (QWidget *panel = creationPanel()) {
                for (QWidget *row : panel->findChildren<QWidget *>()) {
                    if (row->objectName().startsWith(QStringLiteral("island-creation-"))) {
                        rows.append(row->objectName() + (row->isEnabled() ? QString() : QStringLiteral("(disabled)")));
                    }
                }
            }
            shot(QStringLiteral("build_mode_no_build_entry.png"));
            ADD_FAILURE() << "no build entry in the creation panel; role "
                          << modes()->role().value_or(QString()).toStdString() << ", panel "
                          << (creationPanel() ? "open" : "closed") << ", rows " << rows.join(u' ').toStdString();
            return false;
        }
        QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
        if (!vantrel::test::waitUntil([&] {
                return view->session().config().buildMode && view->buildSession()->constructionInputActive();
            }, 20000)) {
            ADD_FAILURE() << "build mode did not come on: " << view->session().config().buildMode;
            return false;
        }
        // The entry opened the build panel too; the build navigation's add button closes it and
        // leaves the mode on, so the panel covers none of the scene the test touches.
        settle(400);
        if (QWidget *add = button(QStringLiteral("island-build-add-button"))) {
            QTest::mouseClick(add, Qt::LeftButton);
            settle(600);
        }
        return view->session().config().buildMode;
    }

    // Scene writes the service applied on the island.
    int appliedWrites()
    {
        const nlohmann::json world = service().control("GET", QStringLiteral("/__control/world"));
        const auto applied = world.find("appliedSceneWrites");
        return applied != world.end() && applied->contains(kSceneWorldIsland) ? (*applied)[kSceneWorldIsland].get<int>()
                                                                               : 0;
    }

    nlohmann::json writes(const QByteArray &method, const QString &path)
    {
        return service().requests(QString::fromLatin1(method), path);
    }

    static void moveTo(QWidget *view, QPointF at, Qt::MouseButtons buttons = Qt::NoButton)
    {
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    static void press(QWidget *view, QPointF at)
    {
        QMouseEvent down(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &down);
    }
    static void release(QWidget *view, QPointF at)
    {
        QMouseEvent up(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(view, &up);
    }
    static void click(QWidget *view, QPointF at)
    {
        press(view, at);
        release(view, at);
    }

    // Escape as the keyboard gives it: to the focus widget of the active window, the only one the
    // window system sends keys to. No window manager activates the window under Xvfb, and a key
    // given to an inactive window is no key of the scene's: the home's Escape after the scene's
    // then finishes build mode. False when the window did not become active (nothing pressed).
    [[nodiscard]] bool pressEscape()
    {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get())) {
            return false;
        }
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window.get(), Qt::Key_Escape);
        return true;
    }

    // Whether the page has answered the preview of where the pointer is now: every hover, move or
    // touch position the build session was given has been picked and previewed, and the answer
    // that stands is ready. (The answer alone may still be the one of an earlier point.)
    static bool settledReady(IslandSceneBuildSession *build)
    {
        vantrel::test::waitUntil([&] { return !build->previewInputPending(); }, 20000);
        return !build->previewInputPending() && build->previewState() == SceneWorldBusinessPreviewState::ready;
    }

    // Where the page shows the object of `key` (a little above its anchor, on the object).
    std::optional<QPointF> anchorOf(IslandSceneShell *view, const QString &key)
    {
        IslandSceneWorldFeedback *feedback = view->worldInteraction() ? view->worldInteraction()->feedback() : nullptr;
        std::optional<QPointF> at;
        vantrel::test::waitUntil([&] { return feedback && (at = feedback->anchor(key)).has_value(); }, 30000);
        return at ? std::optional<QPointF>(*at - QPointF(0, 6)) : std::nullopt;
    }
};
