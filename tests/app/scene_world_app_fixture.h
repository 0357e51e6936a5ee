#pragma once

// The sample island drawn by the native scene world in the whole client: the local service
// publishes the sample projection for the test's island and takes it back afterwards.
//
//   class TerrainEditAppTest : public SceneWorldAppFixture<vantrel::test::AppServiceTest> {};
//   int main(int argc, char **argv) { return runSceneWorldAppTests(argc, argv); }

#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"
#include "features/scene_world/assets/scene_world_asset_source.h"
#include "features/scene_world/web/scene_world_engine_module.h"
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

inline nlohmann::json sampleSceneWorldProjection()
{
    QDir root(locateSceneWorldAssetRoot());
    root.cdUp();
    QFile file(root.filePath(QStringLiteral("scene_world_fixtures/sample_island.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing sample island fixture");
    }
    return nlohmann::json::parse(file.readAll().toStdString());
}

template <typename Base>
class SceneWorldAppFixture : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        setProjection(sampleSceneWorldProjection());
    }
    void TearDown() override
    {
        Base::TearDown();
        setProjection(nullptr);
    }

    void setProjection(nlohmann::json projection)
    {
        this->service().control("POST",
                                QStringLiteral("/__control/islands/%1/scene-world").arg(QLatin1String(kSceneWorldIsland)),
                                nlohmann::json{{"projection", std::move(projection)}});
    }

    // The injected platform picks the scene world over the game.
    void selectSceneWorld()
    {
        this->extras.overrides.push_back(islandSceneWorldPlatformProvider.overrideWith(
            [](providers::Ref &) { return SceneWorldTargetPlatform::windows; }));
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
