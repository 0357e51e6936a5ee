// The chip of the playing music building over a canvas, on the offscreen platform: where it
// stands and when it is not shown, what it says, which controls it offers, and how hover, focus,
// a pin and a press elsewhere open and close its controls.

#include "features/island_scene/presentation/interaction/scene_music_playback_overlay.h"

#include "design/controls/vantrel_icon_button.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kRadio = QStringLiteral("bld_radio");

IslandSceneViewModelPtr sceneWithRadio(std::int64_t version = 7)
{
    auto model = std::make_shared<IslandSceneViewModel>();
    model->islandId = QStringLiteral("isl_1");
    model->sceneVersion = version;
    IslandSceneBuilding radio;
    radio.id = kRadio;
    radio.x = 0.5;
    radio.y = 0.4;
    IslandSceneBuilding cafe;
    cafe.id = QStringLiteral("bld_cafe");
    cafe.x = 0.2;
    cafe.y = 0.7;
    IslandSceneBuilding shadow = radio; // a second building of the same id: the first one wins
    shadow.x = 0.9;
    model->buildings = {radio, cafe, shadow};
    return model;
}

SceneMusicPlaybackPresentation playing(double volume = 0.8)
{
    return {.buildingId = kRadio, .title = QStringLiteral("灯塔的夜"), .isPlaying = true, .isBuffering = false,
            .volume = volume, .hasMultipleTracks = true};
}

struct Calls {
    int toggle = 0, previous = 0, next = 0, stop = 0;
    QList<double> volumes;
    QStringList opened;
};

class MusicOverlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        canvas.resize(1000, 700);
        VantrelMotion::attachSource(&canvas, std::make_shared<FixedReducedMotionSource>(true));
        SceneMusicPlaybackOverlay::Callbacks callbacks;
        callbacks.toggle = [this] { ++calls.toggle; };
        callbacks.previous = [this] { ++calls.previous; };
        callbacks.next = [this] { ++calls.next; };
        callbacks.stop = [this] { ++calls.stop; };
        callbacks.volume = [this](double v) { calls.volumes.append(v); };
        callbacks.openRoom = [this](const QString &id) { calls.opened.append(id); };
        overlay = new SceneMusicPlaybackOverlay(callbacks, &canvas);
        overlay->setScene(sceneWithRadio());
        QObject::connect(overlay, &SceneMusicPlaybackOverlay::placementChanged, overlay, [this] { place(); });
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    }

    // What the scene canvas does with the chip.
    QRect place()
    {
        const QRect at = overlay->placement(canvas.size(), hud);
        overlay->setVisible(!at.isEmpty());
        if (!at.isEmpty()) {
            overlay->setGeometry(at);
        }
        return at;
    }

    // The chip's layouts pass a change of size up one level per turn of the event loop.
    void settle()
    {
        for (int turn = 0; turn < 6; ++turn) {
            QApplication::processEvents();
        }
    }

    // The pointer onto or off the chip: where the cursor is and the event of crossing its edge.
    void hover(bool inside)
    {
        QCursor::setPos(inside ? overlay->mapToGlobal(QPoint(10, 10)) : canvas.mapToGlobal(QPoint(2, 2)));
        if (inside) {
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), overlay->mapToGlobal(QPointF(10, 10)));
            QApplication::sendEvent(overlay, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(overlay, &leave);
        }
        settle();
    }

    void shot(const QString &name)
    {
        place();
        settle();
        canvas.grab().save(vantrel::test::outputDir(QStringLiteral("scene_music_overlay")) + u'/' + name);
    }

    QWidget canvas;
    VantrelHudViewportLayout hud{.viewportSize = QSizeF(1000, 700), .topInset = 88, .bottomInset = 24};
    SceneMusicPlaybackOverlay *overlay = nullptr;
    Calls calls;
};

TEST_F(MusicOverlay, StandsNextToThePlayingBuildingAndFollowsPanAndZoom)
{
    overlay->setPlayback(playing());
    const QRect at = place();
    ASSERT_FALSE(at.isEmpty());
    EXPECT_EQ(at.width(), 284);
    const IslandSceneBuilding radio = sceneWithRadio()->buildings.first();
    const QRectF target = sceneMusicTargetBounds(radio, QSizeF(canvas.size()), {});
    EXPECT_NEAR(at.top(), target.bottom() + 8, 1.0) << "below the building when it fits";
    EXPECT_NEAR(at.center().x(), target.center().x(), 1.0);

    // Panned by (-120, 40) and zoomed to 1.2 about the canvas centre.
    overlay->setPresentation({.offset = QPointF(-120, 40), .scale = 1.2});
    const QRect moved = place();
    const QPointF centre(500, 350);
    const QPointF anchor = centre + QPointF(-120, 40) + (target.center() - centre) * 1.2;
    EXPECT_NEAR(moved.center().x(), anchor.x(), 1.0);
    EXPECT_NEAR(moved.top(), anchor.y() + 16 + 8, 1.0);
    // A zoom beyond what the game draws is drawn clamped, and the chip stays with the drawing.
    overlay->setPresentation({.offset = QPointF(-120, 40), .scale = 3.0});
    const QRect clamped = place();
    const QPointF drawn = centre + QPointF(-120, 40) + (target.center() - centre) * 1.35;
    EXPECT_NEAR(clamped.center().x(), drawn.x(), 1.0);
    EXPECT_NEAR(clamped.top(), drawn.y() + 16 + 8, 1.0);
    hover(false);
    shot("overlay_collapsed.png");
}

TEST_F(MusicOverlay, IsNotShownWithoutItsBuildingOrWhileAPanelIsOpenOrSuppressed)
{
    EXPECT_TRUE(place().isEmpty()) << "nothing plays";
    SceneMusicPlaybackPresentation elsewhere = playing();
    elsewhere.buildingId = QStringLiteral("bld_gone");
    overlay->setPlayback(elsewhere);
    EXPECT_TRUE(place().isEmpty()) << "a building the scene does not have";
    overlay->setPlayback(playing());
    EXPECT_FALSE(place().isEmpty());
    hud.sidePanelOpen = true;
    EXPECT_TRUE(place().isEmpty()) << "a HUD panel is open";
    hud.sidePanelOpen = false;
    overlay->setSuppressed(true);
    EXPECT_TRUE(place().isEmpty()) << "build mode";
    overlay->setSuppressed(false);
    EXPECT_FALSE(place().isEmpty());
    // A new scene version without the building.
    auto gone = std::make_shared<IslandSceneViewModel>(*sceneWithRadio(8));
    gone->buildings.removeFirst();
    gone->buildings.removeLast();
    overlay->setScene(gone);
    EXPECT_TRUE(place().isEmpty());
    // Its controls do nothing once it is gone.
    QTest::mouseClick(overlay->action(QStringLiteral("music-building-stop-action")), Qt::LeftButton);
    EXPECT_EQ(calls.stop, 0);
}

TEST_F(MusicOverlay, SaysWhatPlaysAndOffersTheControlsThatApply)
{
    struct Case {
        const char *name;
        SceneMusicPlaybackPresentation playback;
        QString status, toggle, percent;
        bool skips, toggles;
    };
    SceneMusicPlaybackPresentation paused = playing(0.125);
    paused.isPlaying = false;
    paused.hasMultipleTracks = false;
    SceneMusicPlaybackPresentation buffering = playing(0.456);
    buffering.isPlaying = false;
    buffering.isBuffering = true;
    const Case cases[] = {
        {"playing", playing(0.8), "正在播放", "暂停", "80%", true, true},
        {"paused, one track, 0.125 rounds up", paused, "已暂停", "播放", "13%", false, true},
        {"buffering, 0.456", buffering, "正在缓冲", "播放", "46%", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        overlay->setPlayback(c.playback);
        EXPECT_EQ(overlay->titleText(), "灯塔的夜");
        EXPECT_EQ(overlay->statusText(), c.status);
        EXPECT_EQ(overlay->action(QStringLiteral("music-building-toggle-action"))->toolTip(), c.toggle);
        EXPECT_EQ(overlay->action(QStringLiteral("music-building-toggle-action"))->isEnabled(), c.toggles);
        EXPECT_EQ(overlay->action(QStringLiteral("music-building-previous-action"))->isEnabled(), c.skips);
        EXPECT_EQ(overlay->action(QStringLiteral("music-building-next-action"))->isEnabled(), c.skips);
        EXPECT_TRUE(overlay->action(QStringLiteral("music-building-stop-action"))->isEnabled());
        EXPECT_TRUE(overlay->action(QStringLiteral("music-building-open-action"))->isEnabled());
        EXPECT_EQ(overlay->percentText(), c.percent);
        EXPECT_EQ(overlay->volumeSlider()->accessibleName(), QStringLiteral("音量 ") + c.percent);
    }
    EXPECT_EQ(SceneMusicChip::volumePercent(0.005), 1) << "halves away from zero";
    EXPECT_EQ(overlay->findChild<QWidget *>(QStringLiteral("music-building-controls-bld_radio")), overlay->controls());
}

TEST_F(MusicOverlay, HoverFocusAndAPinOpenTheControlsAndAPressElsewhereClosesThem)
{
    overlay->setPlayback(playing());
    place();
    hover(false); // the pointer of an earlier test may rest on the chip
    const int collapsed = overlay->height();
    EXPECT_FALSE(overlay->isExpanded());
    EXPECT_EQ(overlay->header()->toolTip(), "展开播放控制");
    EXPECT_EQ(overlay->action(QStringLiteral("music-building-stop-action"))->focusPolicy(), Qt::NoFocus)
        << "collapsed, the keyboard passes the controls by";

    hover(true);
    EXPECT_TRUE(overlay->isExpanded());
    settle();
    EXPECT_GT(overlay->height(), collapsed + 60) << "the controls show and the canvas gives the chip their room";
    EXPECT_EQ(overlay->header()->toolTip(), "收起播放控制");
    EXPECT_EQ(overlay->action(QStringLiteral("music-building-stop-action"))->focusPolicy(), Qt::TabFocus);
    shot("overlay_expanded.png");

    // The controls reach the player while shown.
    QTest::mouseClick(overlay->action(QStringLiteral("music-building-toggle-action")), Qt::LeftButton);
    QTest::mouseClick(overlay->action(QStringLiteral("music-building-next-action")), Qt::LeftButton);
    QTest::mouseClick(overlay->action(QStringLiteral("music-building-open-action")), Qt::LeftButton);
    overlay->volumeSlider()->setValue(250);
    EXPECT_EQ(calls.toggle, 1);
    EXPECT_EQ(calls.next, 1);
    EXPECT_EQ(calls.opened, QStringList{kRadio});
    ASSERT_EQ(calls.volumes.size(), 1);
    EXPECT_DOUBLE_EQ(calls.volumes.first(), 0.25);

    hover(false);
    EXPECT_FALSE(overlay->isExpanded()) << "leaving collapses an unpinned chip";

    // A tap on the header pins it; leaving keeps it; a press elsewhere closes it.
    hover(true);
    QTest::mouseClick(overlay->header(), Qt::LeftButton);
    EXPECT_TRUE(overlay->isPinned());
    hover(false);
    EXPECT_TRUE(overlay->isExpanded());
    // A change of volume alone keeps it open; the chip is not made again.
    overlay->setPlayback(playing(0.3));
    EXPECT_TRUE(overlay->isExpanded());
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(overlay->isExpanded());

    // Keyboard focus inside opens it too; another building's music closes it.
    overlay->header()->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(overlay->isExpanded());
    SceneMusicPlaybackPresentation cafe = playing(0.3);
    cafe.buildingId = QStringLiteral("bld_cafe");
    overlay->setPlayback(cafe);
    EXPECT_FALSE(overlay->isExpanded());
    EXPECT_NE(overlay->findChild<QWidget *>(QStringLiteral("music-building-controls-bld_cafe")), nullptr);
}

} // namespace
