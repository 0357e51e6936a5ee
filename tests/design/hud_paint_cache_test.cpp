#include "design/hud/vantrel_hud_paint_cache.h"
#include "design/hud/vantrel_hud_shadow_layer.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design_test_support.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// The scene: an opaque widget whose colour moves with every frame it is asked for.
class MovingScene final : public QWidget {
public:
    explicit MovingScene(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    void step()
    {
        _hue = (_hue + 37) % 360;
        repaint();
    }
    int frames = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++frames;
        QPainter painter(this);
        QLinearGradient sea(0, 0, width(), height());
        sea.setColorAt(0, QColor::fromHsv(_hue, 120, 220));
        sea.setColorAt(1, QColor::fromHsv((_hue + 90) % 360, 160, 140));
        painter.fillRect(rect(), sea);
    }

private:
    int _hue = 200;
};

// A widget of the piece that counts its paintings and draws antialiased translucent shapes.
class CountingMark final : public QWidget {
public:
    explicit CountingMark(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(40, 24); }
    int paints = 0;
    QColor colour = QColor(0x2C, 0x72, 0xB1, 200);

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
    }
};

// A window with a moving scene under a HUD surface (text and a mark on glass), cached or not.
struct HudOverScene {
    QWidget window;
    MovingScene *scene = nullptr;
    VantrelHudSurface *piece = nullptr;
    CountingMark *mark = nullptr;
    QPointer<VantrelHudPaintCache> cache;

    explicit HudOverScene(bool cached)
    {
        window.resize(360, 240);
        scene = new MovingScene(&window);
        scene->setGeometry(window.rect());
        auto *content = new QWidget;
        auto *row = new QVBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new QLabel(QStringLiteral("汀兰岛 · Tinglan")));
        mark = new CountingMark;
        row->addWidget(mark);
        piece = new VantrelHudSurface(content, VantrelHudSurfaceStyle::identity, QMargins(12, 8, 12, 8), &window);
        piece->setCastsShadow(false);
        piece->setGeometry(24, 20, 200, 90);
        if (cached) {
            cache = VantrelHudPaintCache::install(piece);
        }
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The label's and the layouts' first passes after showing are behind us.
        QCoreApplication::processEvents();
        scene->step();
    }

    // What the window shows: its backing store as the platform has it.
    [[nodiscard]] QImage shown() const
    {
        return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// The largest difference in a channel between two pictures, outside `skip`.
int largestChannelDifference(const QImage &a, const QImage &b, const QRect &skip = {})
{
    if (a.size() != b.size()) {
        return 256;
    }
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (skip.contains(x, y)) {
                continue;
            }
            largest = std::max({largest, std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
        }
    }
    return largest;
}

} // namespace

TEST(VantrelHudPaintCache, SceneFramesBeneathBlendTheLastPaintingAndAChangeInsidePaintsAgain)
{
    HudOverScene hud(true);
    ASSERT_TRUE(hud.cache);
    const int paintings = hud.cache->paintings();
    const int markPaints = hud.mark->paints;
    EXPECT_GE(paintings, 1);

    for (int i = 0; i < 3; ++i) {
        hud.scene->step();
    }
    EXPECT_GE(hud.scene->frames, 3);
    EXPECT_EQ(hud.cache->paintings(), paintings) << "a frame of the scene alone repainted the piece";
    EXPECT_EQ(hud.mark->paints, markPaints);

    // A widget inside asks for a repaint: the piece is painted again, once, and shows the change.
    hud.mark->colour = QColor(0xE0, 0x40, 0x30);
    hud.mark->repaint();
    EXPECT_EQ(hud.cache->paintings(), paintings + 1);
    EXPECT_EQ(hud.mark->paints, markPaints + 1);
    const QPoint markCentre = hud.mark->mapTo(&hud.window, hud.mark->rect().center());
    EXPECT_TRUE(design_test::near(hud.shown().pixelColor(markCentre), QColor(0xE0, 0x40, 0x30), 3));
    hud.scene->step();
    EXPECT_EQ(hud.cache->paintings(), paintings + 1);

    // Another size, another place: painted again; then frames beneath paint nothing again.
    hud.piece->resize(240, 96);
    hud.window.repaint();
    EXPECT_EQ(hud.cache->paintings(), paintings + 2);
    hud.piece->move(40, 30);
    hud.window.repaint();
    EXPECT_EQ(hud.cache->paintings(), paintings + 3);
    hud.scene->step();
    hud.scene->step();
    EXPECT_EQ(hud.cache->paintings(), paintings + 3);

    // A child hidden or shown is a change inside.
    hud.mark->hide();
    hud.window.repaint();
    EXPECT_EQ(hud.cache->paintings(), paintings + 4);
}

TEST(VantrelHudPaintCache, APieceThatChangesWithEveryFrameIsDrawnStraightUntilItRests)
{
    HudOverScene hud(true);
    hud.scene->step(); // at rest
    ASSERT_FALSE(hud.cache->drawsStraight());
    const int paintings = hud.cache->paintings();
    const int limit = VantrelHudPaintCache::changedInARowLimit;
    const int every = VantrelHudPaintCache::retryEvery;
    // An animation inside: a change with each frame. A few are painted into the pixmap, then the
    // piece is drawn straight (its mark still painted each frame), tried again now and then.
    for (int frame = 1; frame <= 2 * every + 1; ++frame) {
        const int markPaints = hud.mark->paints;
        hud.mark->update();
        hud.scene->step();
        EXPECT_EQ(hud.mark->paints, markPaints + 1) << "frame " << frame;
    }
    EXPECT_TRUE(hud.cache->drawsStraight());
    EXPECT_EQ(hud.cache->paintings(), paintings + limit + 2); // the first ones and two retries

    // The animation ends: within a retry's frames the piece is blended from its pixmap again.
    for (int frame = 0; frame < every; ++frame) {
        hud.scene->step();
    }
    EXPECT_FALSE(hud.cache->drawsStraight());
    const int rested = hud.cache->paintings();
    const int markPaints = hud.mark->paints;
    hud.scene->step();
    hud.scene->step();
    EXPECT_EQ(hud.cache->paintings(), rested);
    EXPECT_EQ(hud.mark->paints, markPaints);
}

TEST(VantrelHudPaintCache, LooksAsThePieceDrawnStraightOverTheScene)
{
    // Several scene frames under each; the same frame count, so the same scene colour.
    HudOverScene cached(true);
    HudOverScene straight(false);
    for (HudOverScene *hud : {&cached, &straight}) {
        hud->scene->step();
        hud->scene->step();
        hud->piece->resize(210, 92); // painted at one size, then cached at another
        hud->window.repaint();
        hud->scene->step();
    }
    const QString dir = vantrel::test::outputDir(QStringLiteral("design_snapshots"));
    const QImage withCache = cached.shown();
    const QImage without = straight.shown();
    withCache.save(dir + QStringLiteral("/hud_paint_cache_cached.png"));
    without.save(dir + QStringLiteral("/hud_paint_cache_straight.png"));
    ASSERT_FALSE(withCache.isNull());
    // Glyphs are blended onto the translucent glass of the pixmap, without the gamma correction
    // that glyphs drawn straight onto the opaque window get: their edges differ a little; every
    // other pixel (the scene, the glass, its border, the shapes) is the same.
    const QLabel *label = cached.piece->findChild<QLabel *>();
    const QRect text(label->mapTo(&cached.window, QPoint()), label->size());
    EXPECT_LE(largestChannelDifference(withCache, without, text), 1);
    EXPECT_LE(largestChannelDifference(withCache, without), 32);
    // The piece is there at all: its glass lightens the scene beneath.
    EXPECT_NE(withCache.pixelColor(30, 60), withCache.pixelColor(300, 200));

    // Into a pixmap of another pixel ratio (a grab on a high-density screen): painted again at that
    // ratio, and still the same as the piece drawn straight.
    const int before = cached.cache->paintings();
    const auto renderAt2 = [](QWidget &window) {
        QPixmap pixmap(window.size() * 2);
        pixmap.setDevicePixelRatio(2);
        window.render(&pixmap);
        return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage dense = renderAt2(cached.window);
    EXPECT_EQ(cached.cache->paintings(), before + 1);
    EXPECT_LE(largestChannelDifference(dense, renderAt2(straight.window),
                                       QRect(text.topLeft() * 2, text.size() * 2)),
              1);
}

// A widget inside with an effect of its own (a press's feedback, a fade): Qt draws an effect inside
// another one with a second painter on the device the first one holds, which fails, and the
// widget went missing whenever the piece was drawn straight (animating). While such a piece
// animates the cache steps aside, then takes over again; the widget is always drawn, and no
// painter fails.
TEST(VantrelHudPaintCache, AWidgetInsideWithAnEffectOfItsOwnIsStillDrawn)
{
    HudOverScene hud(true);
    ASSERT_TRUE(hud.cache);
    static QStringList *sink = nullptr;
    QStringList warnings;
    sink = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        sink->append(text);
    });
    hud.mark->colour = QColor(0xE0, 0x40, 0x30, 255);
    auto *fade = new QGraphicsOpacityEffect(hud.mark);
    fade->setOpacity(0.99);
    hud.mark->setGraphicsEffect(fade);
    const QPoint markCentre = hud.mark->mapTo(&hud.window, hud.mark->rect().center());
    QList<QColor> shown;
    hud.scene->step();
    shown.append(hud.shown().pixelColor(markCentre));
    // An animation inside: the piece is drawn straight after a few frames.
    for (int frame = 0; frame < 2 * VantrelHudPaintCache::retryEvery; ++frame) {
        hud.mark->update();
        hud.scene->step();
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(hud.cache->isEnabled()) << "stepped aside";
    hud.mark->update();
    hud.scene->step();
    shown.append(hud.shown().pixelColor(markCentre));
    qInstallMessageHandler(previous);
    for (const QColor &colour : shown) {
        EXPECT_TRUE(design_test::near(colour, QColor(0xE0, 0x40, 0x30), 6)) << colour.name().toStdString();
    }
    EXPECT_TRUE(warnings.filter(QStringLiteral("one painter at a time")).isEmpty()) << warnings.join(u'\n').toStdString();

    // At rest again, the cache takes over: frames beneath paint the piece no more.
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return hud.cache->isEnabled(); }, 5000));
    hud.scene->step();
    hud.scene->step();
    const int paintings = hud.cache->paintings();
    hud.scene->step();
    hud.scene->step();
    EXPECT_EQ(hud.cache->paintings(), paintings);
}

