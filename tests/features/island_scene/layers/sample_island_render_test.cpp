// The sample island of the local service, drawn offscreen at 1280 x 800 by all painted layers and
// kept as a PNG under the build directory; then checked by structure: open sea, land, every
// object where its bounds say, the avatars and their labels.

#include "scene_layers_fixture.h"

#include "features/island_scene_model/game/layers/character_layer.h"
#include "features/island_scene_model/game/layers/terrain_layer.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Kind = IslandSceneLayerKind;

int distance(QColor a, SceneColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The area is clipped to the first image only, so the second must be at least as large; the
// callers compare two frames of the same size. A result of 0 also comes from an area wholly
// outside the image.
int differingPixels(const QImage &a, const QImage &b, const QRect &area)
{
    int count = 0;
    const QRect clipped = area.intersected(a.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            count += a.pixel(x, y) != b.pixel(x, y);
        }
    }
    return count;
}

// An own avatar, a guest whose name and room are both too long for a label, and an offline member
// with a blank name. Each call builds the same list, so the checks can compute positions from a
// fresh copy.
QList<IslandSceneCharacter> visitors()
{
    auto self = member(QStringLiteral("u-self"), QStringLiteral("汀澜"), 0.42, 0.72);
    self.isSelf = true;
    auto guest = member(QStringLiteral("u-guest"), QStringLiteral("一位名字非常非常长的访客，长到一行放不下也不该撑开布局"), 0.62, 0.78);
    guest.voiceRoomName = QStringLiteral("晚风语音房，名字同样来自外部而且很长很长");
    guest.isMuted = true;
    auto away = member(QStringLiteral("u-away"), QStringLiteral("   "), 0.2, 0.8);
    away.isOnline = false;
    return {self, guest, away};
}

class SampleIslandRender : public testing::Test {
protected:
    void SetUp() override
    {
        model = sampleServiceIsland();
        ASSERT_TRUE(model);
        ASSERT_EQ(model->buildings.size(), 3);
    }

    // Each call builds its own harness and game, so frames with different layers share nothing but
    // the model. The frame returned is the one drawn after the first showing.
    QImage render(std::set<Kind> kinds, VantrelIslandGame **keep = nullptr)
    {
        auto &harness = harnesses.emplace_back(std::make_unique<SceneLayersHarness>());
        games.push_back(harness->makeGame(model, std::move(kinds), visitors()));
        harness->show(*games.back());
        // The pointer stays valid through later calls: the vector may move its owning pointers
        // when it grows, but the games themselves stay where they are.
        if (keep) *keep = games.back().get();
        return harness->frame(*games.back());
    }

    IslandSceneViewModelPtr model;
    std::vector<std::unique_ptr<SceneLayersHarness>> harnesses;
    // Declared after the harnesses, so the games are destroyed first, while the harness that made
    // each of them still exists.
    std::vector<std::unique_ptr<VantrelIslandGame>> games;
};

TEST_F(SampleIslandRender, DrawsSeaLandObjectsAvatarsAndLabels)
{
    VantrelIslandGame *game = nullptr;
    const QImage full = render(allPaintedKinds(), &game);
    ASSERT_EQ(full.size(), QSize(1280, 800));
    ASSERT_TRUE(full.save(vantrel::test::outputDir(QStringLiteral("scene_layers")) + QStringLiteral("/sample_island.png")));
    const SceneVisualPalette &palette = game->visualPalette();

    // Open sea in the corners, nearer the deep water than the grass.
    for (const QPoint corner : {QPoint(6, 6), QPoint(1273, 6), QPoint(6, 793), QPoint(1273, 793)}) {
        const QColor c = full.pixelColor(corner);
        EXPECT_LT(distance(c, palette.deepWater), distance(c, palette.grass)) << corner.x() << "," << corner.y();
    }

    // Land: points of the grass plateau away from every object are grass, not sea.
    auto *terrain = dynamic_cast<TerrainLayer *>(game->layer(Kind::terrain));
    ASSERT_TRUE(terrain && terrain->geometry());
    QList<QRectF> taken;
    // A building must have bounds, so the optional is read directly; the other kinds are left out
    // when they have none.
    for (const auto &b : model->buildings) taken << *game->boundsForTarget(SceneHitTarget{SceneObjectKind::building, b.id});
    for (const auto &d : model->decorations)
        if (auto r = game->boundsForTarget(SceneHitTarget{SceneObjectKind::decoration, d.id})) taken << *r;
    for (const auto &f : model->furniture)
        if (auto r = game->boundsForTarget(SceneHitTarget{SceneObjectKind::furniture, f.id})) taken << *r;
    for (const auto &v : model->voiceRooms)
        if (auto r = game->boundsForTarget(SceneHitTarget{SceneObjectKind::voiceRoom, v.id})) taken << *r;
    int land = 0, grassy = 0;
    const QRectF plateau = terrain->geometry()->grassPath().boundingRect();
    // The steps of 23 and 29 pixels lay a grid over the plateau's bounding box. Grid points
    // outside the grass outline are dropped, since the box also covers sea.
    for (double y = plateau.top(); y < plateau.bottom(); y += 23) {
        for (double x = plateau.left(); x < plateau.right(); x += 29) {
            const QPointF p(x, y);
            bool free = terrain->geometry()->grassPath().contains(p);
            // Bounds grow by 30 pixels on each side to keep samples clear of what is drawn around
            // an object.
            for (const QRectF &r : taken) free = free && !r.adjusted(-30, -30, 30, 30).contains(p);
            if (!free) continue;
            ++land;
            const QColor c = full.pixelColor(p.toPoint());
            grassy += distance(c, palette.grass) < distance(c, palette.deepWater);
        }
    }
    ASSERT_GT(land, 10);
    // Avatars are not among the excluded areas, so a share of the samples may miss the grass. With
    // 37 samples the limit is 37 * 8 / 10 = 29 in whole numbers, and at least 30 must be grassy.
    EXPECT_GT(grassy, land * 8 / 10);

    // Every building is drawn inside its bounds: the frame without the object layer differs there.
    std::set<Kind> withoutObjects = allPaintedKinds();
    withoutObjects.erase(Kind::manualObject);
    const QImage bare = render(withoutObjects);
    for (const auto &b : model->buildings) {
        const QRect bounds = game->boundsForTarget(SceneHitTarget{SceneObjectKind::building, b.id})->toAlignedRect();
        ASSERT_FALSE(bounds.isEmpty()) << b.id.toStdString();
        // More than a sixth of the box has to change, since an object need not fill its bounds: a
        // box of 120 by 90 needs over 1800 differing pixels.
        EXPECT_GT(differingPixels(full, bare, bounds), bounds.width() * bounds.height() / 6) << b.id.toStdString();
    }

    // Avatars: without pictures each shows its placeholder colour at its position, and its label
    // (white text) below, never wider than a label may be.
    const QImage people = render({Kind::character});
    std::set<Kind> withoutPeople = allPaintedKinds();
    withoutPeople.erase(Kind::character);
    const QImage empty = render(withoutPeople);
    const SceneCoordinateMapperPtr mapper = game->coordinateMapper();
    for (const IslandSceneCharacter &c : visitors()) {
        const QPointF p = mapper->sceneToWorld(c.position.x, c.position.y);
        EXPECT_EQ(people.pixelColor((p + QPointF(-12, 2)).toPoint()).rgb(), CharacterLayer::fallbackColor(c.userId).rgb())
            << c.userId.toStdString();
        // The second comparison uses the complete scene, which shows that the avatar is not hidden
        // beneath another layer.
        EXPECT_NE(full.pixel((p + QPointF(-12, 2)).toPoint()), empty.pixel((p + QPointF(-12, 2)).toPoint()));
        int white = 0, beyond = 0;
        // Sixteen rows below the position, 90 pixels to each side. Half of the widest label is 60
        // pixels, so white up to 61 counts as the label, with one pixel for rounding, and white
        // further out counts as overflow.
        for (int y = int(p.y()) + 14; y < int(p.y()) + 30; ++y) {
            for (int x = int(p.x()) - 90; x <= int(p.x()) + 90; ++x) {
                const QColor px = people.pixelColor(x, y);
                const bool isWhite = px.red() > 230 && px.green() > 230 && px.blue() > 230 && px.alpha() > 230;
                (std::abs(x - p.x()) <= 61 ? white : beyond) += isWhite;
            }
        }
        EXPECT_GT(white, 15) << c.userId.toStdString();
        EXPECT_EQ(beyond, 0) << "a label stays within 120 px: " << c.userId.toStdString();
    }
}

} // namespace
