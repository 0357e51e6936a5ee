// The build palette's previews follow what the scene draws, in the whole client against the local
// service: with the native scene world selected (the test gives the surface policy a platform
// that hosts it) the real renderer page reports the toy landmarks, the surface publishes that into
// the island page's building visuals, and the palette's house tile shows the packaged house
// thumbnail; on the island game (legacy visuals) the same tile is painted. The catalogue carries
// a house under its landmark key. Run under a private Xvfb display; the screenshots go to the
// build's screens folder.

#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_scene/presentation/build/scene_palette.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene_model/runtime/visuals/scene_building_visual_state.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "build_mode_app_fixture.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kHouse = QStringLiteral("ast_house");

class BuildVisualAppTest : public BuildModeAppFixture {
protected:
    void SetUp() override
    {
        BuildModeAppFixture::SetUp();
        // A house under its landmark key, a café under another key and a voice room.
        service().control(
            "POST", QStringLiteral("/__control/scene-assets"),
            nlohmann::json{{"assets", nlohmann::json::array({
                                          {{"id", kHouse.toStdString()},
                                           {"type", "BUILDING_SPRITE"},
                                           {"assetKey", "building/HOUSE"},
                                           {"name", "小屋"},
                                           {"footprintJson", {{"width", 1}, {"height", 1}}},
                                           {"constraintsJson", {{"buildingType", "HOUSE"}}}},
                                          {{"id", "ast_cafe"},
                                           {"type", "BUILDING_SPRITE"},
                                           {"assetKey", "cafe_default"},
                                           {"name", "咖啡馆"},
                                           {"footprintJson", {{"width", 2}, {"height", 1}}},
                                           {"constraintsJson", {{"buildingType", "CAFE"}}}},
                                          {{"id", "ast_room"},
                                           {"type", "VOICE_ROOM_SPRITE"},
                                           {"assetKey", "voice-room-basic"},
                                           {"name", "语音小屋"}},
                                      })}});
    }
    void TearDown() override
    {
        BuildModeAppFixture::TearDown();
        service().control("POST", QStringLiteral("/__control/scene-assets"), nlohmann::json{{"assets", nullptr}});
    }

    // The island's home with its scene settled: the scene world ready, or the game mounted.
    IslandHomePage *startHome(bool sceneWorld)
    {
        return startOn(vantrel::test::LocalService::sampleToken, island(), sceneWorld) ? readyHome(island()) : nullptr;
    }

    // Build mode as the user enters it (the rail's creation panel, its build entry), which opens
    // the build panel with its palette.
    ScenePalette *openPalette(IslandHomePage *page)
    {
        QWidget *entry = nullptr;
        if (!vantrel::test::waitUntil([&] {
                if (QWidget *creation = button(QStringLiteral("island-hud-button-creation")); creation && !entry) {
                    QTest::mouseClick(creation, Qt::LeftButton);
                    vantrel::test::waitUntil([&] { return (entry = button(QStringLiteral("island-creation-build"))) != nullptr; },
                                             2000);
                }
                return entry != nullptr;
            }, 15000)) {
            ADD_FAILURE() << "no build entry in the creation panel";
            return nullptr;
        }
        QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
        ScenePalette *palette = nullptr;
        vantrel::test::waitUntil([&] {
            palette = page->findChild<ScenePalette *>(QStringLiteral("scene-build-palette"));
            return page->ready()->modes()->buildModeOn() && palette && palette->isVisible()
                   && button(QStringLiteral("scene-build-asset-") + kHouse) != nullptr;
        }, 20000);
        if (!palette || !palette->isVisible()) {
            shot(QStringLiteral("build_visual_failure.png"));
            ADD_FAILURE() << "the build panel shows no palette with the house";
            return nullptr;
        }
        return palette;
    }
};

TEST_F(BuildVisualAppTest, TheHouseTileShowsTheLandmarkThumbnailOnTheSceneWorld)
{
    IslandHomePage *page = startHome(true);
    ASSERT_NE(page, nullptr);
    SceneBuildingVisualScope *scope = page->ready()->buildingVisualScope();
    ASSERT_NE(scope, nullptr);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return scope->state()->showsToyLandmarks(); }, 30000))
        << "the page reports the toy landmarks and the surface publishes them: " << scope->state()->revision().toStdString();
    EXPECT_TRUE(scope->state()->hasOwner()) << "the scene-world surface holds the claim";

    ScenePalette *palette = openPalette(page);
    ASSERT_NE(palette, nullptr);
    using Shown = SceneObjectVisualPreview::Shown;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return palette->pictureOf(kHouse).shown == Shown::thumbnail; }, 10000))
        << "the house thumbnail, decoded off the UI thread: " << int(palette->pictureOf(kHouse).shown);
    const SceneObjectVisualPreview::Picture house = palette->pictureOf(kHouse);
    ASSERT_NE(house.image, nullptr);
    EXPECT_EQ(house.image->size(), QSize(128, 128));
    const QImage packaged(QDir(locateSceneWorldAssetRoot())
                              .filePath(QStringLiteral("assets/scene_world_visuals/toy_landmarks_v2/thumbnails/house_a-128.png")));
    ASSERT_FALSE(packaged.isNull());
    EXPECT_EQ(*house.image, packaged.convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << "the packaged house picture";
    EXPECT_EQ(palette->pictureOf(QStringLiteral("ast_cafe")).shown, Shown::painted) << "a café under another key is painted";
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return palette->pictureOf(QStringLiteral("ast_room")).shown == Shown::thumbnail; }))
        << "the basic voice room has its picture too";
    settle(300);
    shot(QStringLiteral("build_palette_toy_landmarks.png"));
}

TEST_F(BuildVisualAppTest, TheHouseTileIsPaintedOnTheGame)
{
    IslandHomePage *page = startHome(false);
    ASSERT_NE(page, nullptr);
    ScenePalette *palette = openPalette(page);
    ASSERT_NE(palette, nullptr);
    SceneBuildingVisualScope *scope = page->ready()->buildingVisualScope();
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->state()->revision(), QStringLiteral("legacy"));
    EXPECT_FALSE(scope->state()->hasOwner()) << "no scene-world surface claims the game's page";
    settle(300);
    EXPECT_EQ(palette->pictureOf(kHouse).shown, SceneObjectVisualPreview::Shown::painted);
    EXPECT_EQ(palette->pictureOf(QStringLiteral("ast_room")).shown, SceneObjectVisualPreview::Shown::painted);
    shot(QStringLiteral("build_palette_legacy.png"));
}

} // namespace

int main(int argc, char **argv)
{
    return runSceneWorldAppTests(argc, argv);
}
