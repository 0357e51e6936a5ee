#pragma once

// The sample island drawn by the native scene world in the whole client, as the client is shipped:
// configured for windows, against the local service's compiled scene worlds.
//
//   class TerrainEditAppTest : public SceneWorldAppFixture<vantrel::test::AppServiceTest> {};
//   int main(int argc, char **argv) { return runSceneWorldAppTests(argc, argv); }

#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_world/web/scene_world_engine_module.h"
#include "shared/json/json.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <stdexcept>

inline constexpr const char *kSceneWorldIsland = "isl_tinglan_0001";

// The test program's start, as the client's: Chinese texts, and the web engine prepared before
// the application object so the app can load it with its module.
inline int runSceneWorldAppTests(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    prepareSceneWorldEngineStart();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The scene world the local service compiled for an island of the sample user, as the island's
// bundle carries it now (null for an island without one).
inline nlohmann::json sceneWorldProjectionOf(vantrel::test::LocalService &service, const QString &islandId)
{
    const auto answer = service.send("GET", QStringLiteral("/islands/%1/scene-bundle").arg(islandId), {},
                                     {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken}});
    const nlohmann::json data = answer.json()["data"];
    return data.contains("sceneWorld") ? data["sceneWorld"] : nlohmann::json();
}

// The client with the application's own scene-world views: the islands the local service
// compiled a scene world for are drawn by it.
template <typename Base>
class SceneWorldAppFixture : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        this->extras.sceneWorld = true;
    }

    IslandSceneShell *shell()
    {
        IslandSceneShell *found = nullptr;
        vantrel::test::waitUntil([&] {
            for (IslandSceneShell *s : this->window->template findChildren<IslandSceneShell *>()) {
                if (s->isVisible()) {
                    found = s;
                }
            }
            return found != nullptr;
        }, 15000);
        return found;
    }

    // Signs in, opens the island and waits for the scene world's first content; none when the
    // island home or the scene world did not come up (the failure is recorded).
    IslandSceneShell *startWithSceneWorld()
    {
        this->startAs(vantrel::test::LocalService::sampleToken);
        if (!this->readyHome(QString::fromLatin1(kSceneWorldIsland))) {
            ADD_FAILURE() << "no island home";
            return nullptr;
        }
        IslandSceneShell *view = shell();
        if (!view) {
            ADD_FAILURE() << "no scene shell";
            return nullptr;
        }
        IslandSceneShellSession &session = view->session();
        const bool settled =
            vantrel::test::waitUntil([&] { return session.isSceneWorldReady() || session.sceneWorldFailureCode(); }, 60000);
        if (!settled || session.sceneWorldFailureCode()) {
            ADD_FAILURE() << "scene world not ready: " << session.sceneWorldFailureCode().value_or(QString()).toStdString();
            return nullptr;
        }
        return view;
    }
};
