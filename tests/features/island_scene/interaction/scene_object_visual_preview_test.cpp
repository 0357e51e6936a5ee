// The previews of build assets follow the building visuals of the page they are shown in: painted
// under "legacy" or without a page, the packaged thumbnail under "toy-landmarks-v2" (a screening
// room without its own picture shows the basic room's, a missing picture the broken mark with its
// tooltip), in the placement hint and in the palette's tiles, parked or shown. Thumbnails are real
// files in a folder of the test's own.

#include "base/async/virtual_scheduler.h"
#include "features/island_scene/presentation/build/scene_build_overlay.h"
#include "features/island_scene/presentation/build/scene_object_visual_preview.h"
#include "features/island_scene/presentation/build/scene_palette.h"
#include "features/island_scene_model/runtime/visuals/scene_building_thumbnails.h"
#include "features/island_scene_model/runtime/visuals/scene_building_visual_state.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Shown = SceneObjectVisualPreview::Shown;
using K = IslandScenePlaceableKind;

// The type lands in decorationType for a decoration and in buildingType for each other kind, voice
// rooms included. Left out, it stays empty, as for the screening room below. The id doubles as the
// name, so the accessible name of asset "house" begins with "house".
IslandScenePlaceableAsset asset(const char *id, K kind, const char *key, std::optional<QString> type = std::nullopt)
{
    IslandScenePlaceableAsset a;
    a.id = QString::fromLatin1(id);
    a.name = QString::fromLatin1(id);
    a.kind = kind;
    a.assetKey = QString::fromLatin1(key);
    if (kind == K::decoration)
        a.decorationType = type;
    else
        a.buildingType = type;
    return a;
}

// Writes the pictures into a temporary folder and hangs one visual scope on a page, so that
// widgets placed under the page can find it. Members are destroyed in reverse order: the page goes
// before the thumbnail cache, the folder and the scheduler, which must therefore stay declared
// ahead of it.
class SceneObjectVisualPreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(root.isValid());
        // The house and the basic voice room have pictures; the screening room and the café do not.
        picture(QStringLiteral("house_a"), QColor(190, 70, 50));
        picture(QStringLiteral("voice_room_a"), QColor(60, 120, 200));
        thumbnails = std::make_shared<SceneBuildingThumbnailCache>(root.path());
        page.resize(400, 300);
        scope = new SceneBuildingVisualScope(scheduler, thumbnails, &page);
    }

    void picture(const QString &name, QColor colour)
    {
        const QString path = root.filePath(QLatin1String(sceneBuildingThumbnailDirectory) + name + QStringLiteral("-128.png"));
        // The file's own folder is made first, because QImage::save() creates no directories. For
        // the second picture the folder is already there, which mkpath() accepts.
        QDir().mkpath(QFileInfo(path).path());
        QImage image(128, 128, QImage::Format_ARGB32);
        // One flat opaque colour per picture lets a single pixel tell which file was shown, and
        // PNG keeps that colour exactly.
        image.fill(colour);
        ASSERT_TRUE(image.save(path, "PNG"));
    }

    void show(const char *revision)
    {
        // The claim is made once and its token kept, so that later calls publish under the same
        // ownership. A test that sets owner itself shares that token.
        if (!owner)
            owner = scope->state()->claim();
        scope->state()->publish(owner, QString::fromLatin1(revision));
        // A published revision takes effect only when the scheduler runs. Without this step the
        // previews would still show the former revision when the caller looks.
        scheduler.advance(0ms);
    }

    // The decodings done and their news delivered.
    static bool settled(const std::function<bool()> &condition)
    {
        // Each try first blocks until the global thread pool is idle and then asks the condition.
        // A finished decoding may not have reached its preview yet, which is why one look is not
        // enough.
        return vantrel::test::waitUntil([&] {
            QThreadPool::globalInstance()->waitForDone();
            return condition();
        });
    }

    async::VirtualScheduler scheduler;
    QTemporaryDir root;
    std::shared_ptr<SceneBuildingThumbnailCache> thumbnails;
    QWidget page;
    SceneBuildingVisualScope *scope = nullptr;
    SceneBuildingVisualState::OwnerToken owner;
};

TEST_F(SceneObjectVisualPreviewTest, ThePreviewFollowsTheRevisionOfItsPage)
{
    // The previews sit one level below the page's child, so the scope has to be found through the
    // ancestors and not just in the direct parent. Being locals, they are destroyed, and so leave
    // the holder, before the page deletes it.
    auto *holder = new QWidget(&page);
    SceneObjectVisualPreview house(asset("house", K::building, "building/HOUSE", QStringLiteral("HOUSE")), 40, holder);
    // Same type as the house but another asset key, to show that the type alone does not choose
    // the thumbnail.
    SceneObjectVisualPreview cottage(asset("cottage", K::building, "house_cottage", QStringLiteral("HOUSE")), 40, holder);
    SceneObjectVisualPreview screening(asset("screening", K::voiceRoom, "voice-room-screening"), 40, holder);
    SceneObjectVisualPreview cafe(asset("cafe", K::building, "building/CAFE", QStringLiteral("CAFE")), 40, holder);
    SceneObjectVisualPreview tree(asset("tree", K::decoration, "tree_round", QStringLiteral("TREE")), 40, holder);
    // The same asset as the first preview but without a parent, so only the missing page can
    // explain a difference.
    SceneObjectVisualPreview elsewhere(asset("house", K::building, "building/HOUSE", QStringLiteral("HOUSE")), 40);
    EXPECT_EQ(house.accessibleName(), QStringLiteral("house 预览"));
    EXPECT_EQ(house.picture().shown, Shown::painted) << "legacy at first";

    // Published by hand, since show() would also advance the scheduler and hide the moment in
    // between, which the next check looks at. The token goes into owner for the release further
    // down.
    scope->state()->publish(owner = scope->state()->claim(), QStringLiteral("toy-landmarks-v2"));
    EXPECT_EQ(house.picture().shown, Shown::painted) << "nothing changes before the turn ends";
    scheduler.advance(0ms);
    // Right after the turn the decoding may still be running, so this asks only that the painted
    // picture is gone, not which one replaced it.
    EXPECT_NE(house.picture().shown, Shown::painted);
    // All three outcomes are awaited together, the failed lookup of the café included. On a
    // timeout the three states are printed as numbers.
    ASSERT_TRUE(settled([&] { return house.picture().shown == Shown::thumbnail && screening.picture().shown == Shown::thumbnail
                                     && cafe.picture().shown == Shown::broken; }))
        << int(house.picture().shown) << int(screening.picture().shown) << int(cafe.picture().shown);
    EXPECT_EQ(QColor(house.picture().image->pixel(10, 10)), QColor(190, 70, 50));
    EXPECT_EQ(QColor(screening.picture().image->pixel(10, 10)), QColor(60, 120, 200))
        << "the screening room falls back to the basic room's picture";
    EXPECT_EQ(cafe.toolTip(), QStringLiteral("建筑预览暂时不可用"));
    EXPECT_EQ(cottage.picture().shown, Shown::painted) << "a house under another key is painted";
    EXPECT_EQ(tree.picture().shown, Shown::painted) << "a decoration is always painted";
    EXPECT_EQ(elsewhere.picture().shown, Shown::painted) << "without a page, painted";

    // The image has the preview's own size of 40, so pixel (20, 20) is its middle. The transparent
    // fill makes sure that the colour read there was drawn by render().
    QImage shot(40, 40, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    house.render(&shot);
    EXPECT_EQ(QColor(shot.pixel(20, 20)), QColor(190, 70, 50)) << "the thumbnail fills the square";

    // Giving up the claim takes the published revision away, and the previews go back to the
    // painted look. The café's tooltip belongs to the broken mark and has to vanish with it.
    scope->state()->release(owner);
    scheduler.advance(0ms);
    EXPECT_EQ(house.picture().shown, Shown::painted);
    EXPECT_EQ(cafe.toolTip(), QString());
}

TEST_F(SceneObjectVisualPreviewTest, TheHintsPreviewFindsThePageOnceShown)
{
    auto *view = new QWidget(&page);
    view->resize(400, 300);
    // The overlay is built before the page is shown and before a revision is published, so it has
    // nothing to read at construction.
    SceneBuildOverlay overlay({}, view);
    page.show();
    show("toy-landmarks-v2");
    // The revision is already in force when the hint is made, so its preview has to read the
    // current state and cannot rely on being told of a change.
    overlay.apply({.asset = asset("house", K::building, "building/HOUSE", QStringLiteral("HOUSE"))});
    // A missing hint becomes a null preview, which the assertion below reports before anything is
    // dereferenced.
    auto *preview = overlay.hint() ? overlay.hint()->findChild<SceneObjectVisualPreview *>() : nullptr;
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(settled([&] { return preview->picture().shown == Shown::thumbnail; }));
    // Going back to the painted look needs no decoding, so the result is checked at once, without
    // waiting.
    show("legacy");
    EXPECT_EQ(preview->picture().shown, Shown::painted);
}

TEST_F(SceneObjectVisualPreviewTest, ThePalettesTilesFollowTheirScopeWhereverTheyAreParked)
{
    // The parking widget has no scope and is no child of the page, so the palette cannot find a
    // scope through its parents and depends on the one it is given.
    QWidget parking;
    ScenePalette palette({asset("house", K::building, "building/HOUSE", QStringLiteral("HOUSE")),
                          asset("tree", K::decoration, "tree_round", QStringLiteral("TREE"))},
                         {}, &parking);
    palette.setVisualScope(scope);
    EXPECT_EQ(palette.pictureOf(QStringLiteral("house")).shown, Shown::painted);
    show("toy-landmarks-v2");
    EXPECT_TRUE(settled([&] { return palette.pictureOf(QStringLiteral("house")).shown == Shown::thumbnail; }));
    EXPECT_EQ(palette.pictureOf(QStringLiteral("tree")).shown, Shown::painted);
    // Into the page and out again: a palette that looked its scope up anew at each change of
    // parent would lose it on the second move.
    palette.setParent(&page);
    palette.setParent(&parking);
    EXPECT_EQ(palette.pictureOf(QStringLiteral("house")).shown, Shown::thumbnail) << "the given scope is kept";
    show("legacy");
    EXPECT_EQ(palette.pictureOf(QStringLiteral("house")).shown, Shown::painted);
    // Neither the two changes of parent nor the return to "legacy" starts another decoding, and
    // the always painted tree asks for none.
    EXPECT_EQ(thumbnails->decodings(), 1) << "one picture, decoded once";
}

// Needs no fixture: paintAsset() is called on the class, with a painter and a size, and without a
// page or a preview widget.
TEST(SceneObjectVisualPainter, AWideAreaIsScaledToItsHeightAndCentred)
{
    // Two areas of one height: the same picture, scaled to the height, moved along with the middle.
    const auto paint = [](QSize area) {
        QImage image(area, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        SceneObjectVisualPreview::paintAsset(painter, asset("house", K::building, "building/HOUSE", QStringLiteral("HOUSE")),
                                             QSizeF(area));
        return image;
    };
    const QImage wide = paint(QSize(240, 80));
    const QImage wider = paint(QSize(400, 80));
    QImage blank(240, 80, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    // Two empty images would satisfy both comparisons below, so this rules them out first.
    ASSERT_NE(wide, blank) << "something is painted";
    // The middles lie at 200 and 120, so the wider picture is moved by 80 pixels. Being a whole
    // number, the shift leaves the antialiased edges identical and the pixels can be compared
    // exactly.
    EXPECT_EQ(wider.copy(80, 0, 240, 80), wide);
    // With the middle at 120, the object may reach at most 80 pixels to the left. A picture
    // stretched to the full width would spill into these first 40 columns.
    EXPECT_EQ(wide.copy(0, 0, 40, 80), blank.copy(0, 0, 40, 80)) << "nothing far beside the object";
}

} // namespace
