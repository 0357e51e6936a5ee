#include "app/frame/island_entry_frame_scope.h"
#include "app/frame/vantrel_startup_host.h"
#include "base/async/virtual_scheduler.h"
#include "design/motion/vantrel_motion.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {

struct World {
    QString path = QStringLiteral("/");
    std::optional<QString> user = QStringLiteral("usr_a");
    qint64 epoch = 0;
    bool updateAllows = true;
    bool reducedMotion = false;
};

class StartupHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        island = new QLabel(QStringLiteral("island"));
        host = std::make_unique<VantrelStartupHost>(
            island,
            VantrelStartupHostSources{.currentPath = [this] { return world.path; },
                                      .signedInUserId = [this] { return world.user; },
                                      .sessionEpoch = [this] { return world.epoch; },
                                      .updateAllowsEntry = [this] { return world.updateAllows; },
                                      .reducedMotion = [this] { return world.reducedMotion; },
                                      .coverFactory = [](QWidget *parent) { return new QLabel(QStringLiteral("cover"), parent); }},
            scheduler);
        host->resize(800, 600);
        host->show();
    }

    void go(const QString &path)
    {
        world.path = path;
        host->refresh();
    }
    // The first-frame callback the island page would get for the current journey.
    std::function<void()> firstFrame(const QString &islandId, bool unavailable = false)
    {
        IslandEntryFrameScope *scope = IslandEntryFrameScope::maybeOf(island);
        EXPECT_NE(scope, nullptr);
        return scope ? scope->bind(world.user, islandId, unavailable) : std::function<void()>();
    }

    World world;
    async::VirtualScheduler scheduler;
    QLabel *island = nullptr;
    std::unique_ptr<VantrelStartupHost> host;
};

TEST_F(StartupHostTest, TheCoverStaysUntilTheFirstFrameThenFadesIn420Ms)
{
    EXPECT_TRUE(host->isCoverShown());
    EXPECT_FALSE(host->tickersEnabled()); // "/" is hidden under the cover

    go(QStringLiteral("/islands/isl_1"));
    EXPECT_TRUE(host->isCoverShown());
    EXPECT_TRUE(host->isBlocking());
    EXPECT_FALSE(island->parentWidget()->isEnabled());

    auto report = firstFrame(QStringLiteral("isl_1"));
    ASSERT_TRUE(report);
    report();
    report(); // the same generation twice starts one fade
    scheduler.runMicrotasks();
    EXPECT_TRUE(host->isFading());
    EXPECT_FALSE(host->isBlocking());
    EXPECT_TRUE(island->parentWidget()->isEnabled());

    scheduler.advance(async::Millis(419));
    EXPECT_TRUE(host->isCoverShown());
    scheduler.advance(async::Millis(1));
    EXPECT_FALSE(host->isCoverShown());
    EXPECT_TRUE(host->isReleased());

    // Travelling to another island after the first entry brings no cover back.
    go(QStringLiteral("/islands/isl_2"));
    EXPECT_FALSE(host->isCoverShown());
}

// The cover fades as a still of itself, at its size when the fade starts: the still shows what the
// cover showed.
TEST_F(StartupHostTest, TheCoverFadesAsAStillOfWhatItShowed)
{
    go(QStringLiteral("/islands/isl_1"));
    host->resize(640, 480); // the still is drawn at the size of the moment, not the first one
    QWidget *cover = host->cover();
    ASSERT_NE(cover, nullptr);
    const QImage shown = cover->grab().toImage().convertToFormat(QImage::Format_ARGB32);

    firstFrame(QStringLiteral("isl_1"))();
    scheduler.runMicrotasks();
    ASSERT_TRUE(host->isFading());
    QLabel *still = nullptr;
    for (QLabel *label : cover->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!label->pixmap().isNull()) {
            still = label;
        }
    }
    ASSERT_NE(still, nullptr);
    EXPECT_TRUE(still->isVisible());
    EXPECT_EQ(still->geometry(), cover->rect());
    EXPECT_EQ(still->pixmap().toImage().convertToFormat(QImage::Format_ARGB32), shown);
}

// Counts the paints a widget receives, drawn or rendered.
class PaintCount final : public QObject {
public:
    explicit PaintCount(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

QImage stillOf(QWidget *cover)
{
    for (QLabel *label : cover->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!label->pixmap().isNull()) {
            return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        }
    }
    return {};
}

// Once the window has painted the cover, the still is the window's own pixels of it: the cover is
// not drawn again to make it. A widget drawn over the cover from outside it is not part of the
// still: the cover is drawn for it then. Either way the still is what the cover showed.
TEST(StartupHostStill, TheStillIsTheWindowsPixelsOfTheCoverUnlessSomethingLiesOverIt)
{
    for (const bool overlapped : {false, true}) {
        SCOPED_TRACE(overlapped);
        async::VirtualScheduler scheduler;
        World world;
        QWidget window;
        window.resize(640, 480);
        auto *island = new QLabel(QStringLiteral("island"));
        auto *host = new VantrelStartupHost(
            island,
            VantrelStartupHostSources{.currentPath = [&world] { return world.path; },
                                      .signedInUserId = [&world] { return world.user; },
                                      .sessionEpoch = [&world] { return world.epoch; },
                                      .updateAllowsEntry = [] { return true; },
                                      .reducedMotion = [] { return false; },
                                      .coverFactory =
                                          [](QWidget *parent) {
                                              auto *cover = new QLabel(QStringLiteral("cover"), parent);
                                              cover->setAlignment(Qt::AlignCenter);
                                              QPalette palette = cover->palette();
                                              palette.setColor(QPalette::Window, QColor(0xDC, 0xEF, 0xFF));
                                              cover->setPalette(palette);
                                              return cover;
                                          }},
            scheduler, &window);
        host->setGeometry(window.rect());
        if (overlapped) {
            auto *banner = new QLabel(QStringLiteral("banner"), &window);
            banner->setAutoFillBackground(true);
            banner->setGeometry(200, 10, 240, 40);
        }
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        world.path = QStringLiteral("/islands/isl_1");
        host->refresh();
        QWidget *cover = host->cover();
        ASSERT_NE(cover, nullptr);
        QTest::qWait(50); // the window paints the cover
        const QImage shown = cover->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        PaintCount count(cover);

        IslandEntryFrameScope::maybeOf(island)->bind(world.user, QStringLiteral("isl_1"))();
        scheduler.runMicrotasks();
        ASSERT_TRUE(host->isFading());
        EXPECT_EQ(stillOf(cover), shown);
        if (overlapped) {
            EXPECT_GT(count.paints, 0) << "drawn for the still";
        } else {
            EXPECT_EQ(count.paints, 0) << "copied from the window";
        }
    }
}

// Nobody sees the pages' transitions under the opaque cover: the routed pages hold still until the
// cover starts to fade, and move again from then on (the fade itself still runs).
TEST_F(StartupHostTest, PagesUnderTheOpaqueCoverHoldStillUntilItFades)
{
    go(QStringLiteral("/islands/isl_1"));
    ASSERT_TRUE(host->isBlocking());
    EXPECT_TRUE(VantrelMotion::isReduced(island));
    firstFrame(QStringLiteral("isl_1"))();
    scheduler.runMicrotasks();
    ASSERT_TRUE(host->isFading()) << "the user's own setting, not the still pages, decides the fade";
    EXPECT_FALSE(VantrelMotion::isReduced(island));
    scheduler.advance(async::Millis(420));
    EXPECT_FALSE(host->isCoverShown());
    EXPECT_FALSE(VantrelMotion::isReduced(island));
}

// Nor is the island page painted under the opaque cover while it is being built: from the first
// frame's report on it paints again, and so does every page that is not an island waiting.
TEST_F(StartupHostTest, TheIslandPageIsNotPaintedUnderTheCoverUntilItsFirstFrame)
{
    go(QStringLiteral("/"));
    EXPECT_FALSE(island->updatesEnabled()) << "off stage at \"/\", and held for the island that follows";
    go(QStringLiteral("/islands/isl_1"));
    ASSERT_TRUE(host->isBlocking());
    EXPECT_FALSE(island->updatesEnabled());
    firstFrame(QStringLiteral("isl_1"))();
    EXPECT_TRUE(island->updatesEnabled()) << "the frame the cover waits for is drawn";
    scheduler.runMicrotasks();
    ASSERT_TRUE(host->isFading());
    EXPECT_TRUE(island->updatesEnabled());

    // A page that ends the cover paints at once.
    world.epoch = 1;
    go(QStringLiteral("/islands/isl_2"));
    EXPECT_FALSE(island->updatesEnabled());
    go(QStringLiteral("/profile"));
    EXPECT_TRUE(host->isReleased());
    EXPECT_TRUE(island->updatesEnabled());
    // Sign-in pages show no cover and paint.
    world.user = std::nullopt;
    world.epoch = 2;
    go(QStringLiteral("/login"));
    EXPECT_FALSE(host->isCoverShown());
    EXPECT_TRUE(island->updatesEnabled());
}

TEST_F(StartupHostTest, ReducedMotionOrAnUnavailableIslandReleasesAtOnce)
{
    for (const bool unavailable : {false, true}) {
        SCOPED_TRACE(unavailable);
        world = World{.reducedMotion = !unavailable};
        host->resetJourney();
        go(QStringLiteral("/islands/isl_1"));
        firstFrame(QStringLiteral("isl_1"), unavailable)();
        scheduler.runMicrotasks();
        EXPECT_FALSE(host->isFading());
        EXPECT_TRUE(host->isReleased());
        EXPECT_FALSE(host->isCoverShown());
    }
}

TEST_F(StartupHostTest, APageBoundBeforeTheHostHearsOfTheNavigationReportsToTheNewJourney)
{
    // The router view builds the island page (which binds) before the host's own refresh runs.
    go(QStringLiteral("/islands/isl_1"));
    world.path = QStringLiteral("/islands/isl_2");
    auto report = firstFrame(QStringLiteral("isl_2"));
    host->refresh();
    report();
    scheduler.runMicrotasks();
    EXPECT_TRUE(host->isFading()) << "the report carries the journey to the island it was built for";

    auto stale = firstFrame(QStringLiteral("isl_2"));
    world.path = QStringLiteral("/islands/isl_3");
    host->refresh();
    host->resetJourney();
    host->refresh();
    stale();
    scheduler.runMicrotasks();
    EXPECT_FALSE(host->isFading()) << "a page built for an earlier journey is rejected";
}

TEST_F(StartupHostTest, ReportsThatNoLongerMatchAreIgnored)
{
    go(QStringLiteral("/islands/isl_1"));
    auto fromEarlierIsland = firstFrame(QStringLiteral("isl_1"));
    go(QStringLiteral("/islands/isl_2")); // a new target, a new generation
    fromEarlierIsland();
    auto wrongIsland = firstFrame(QStringLiteral("isl_1"));
    wrongIsland();
    scheduler.runMicrotasks();
    EXPECT_FALSE(host->isFading());

    auto current = firstFrame(QStringLiteral("isl_2"));
    world.updateAllows = false; // an update became required meanwhile
    current();
    scheduler.runMicrotasks();
    EXPECT_FALSE(host->isFading());

    world.updateAllows = true;
    world.epoch = 1; // a principal change the host has not yet seen
    current();
    scheduler.runMicrotasks();
    EXPECT_FALSE(host->isFading());

    // A user that is not the journey's gets no callback at all.
    EXPECT_FALSE(IslandEntryFrameScope::maybeOf(island)->bind(QStringLiteral("usr_b"), QStringLiteral("isl_2")));
}

TEST_F(StartupHostTest, OtherPagesReleaseTheCoverAndAPrincipalChangeBringsItBack)
{
    go(QStringLiteral("/profile"));
    EXPECT_TRUE(host->isReleased());
    go(QStringLiteral("/islands/isl_1"));
    EXPECT_FALSE(host->isCoverShown());

    const quint64 before = host->generation();
    world.user = std::nullopt; // signed out
    world.epoch = 1;
    go(QStringLiteral("/login"));
    EXPECT_GT(host->generation(), before);
    EXPECT_FALSE(host->isReleased());
    EXPECT_FALSE(host->isCoverShown()); // sign-in pages show no cover

    world.user = QStringLiteral("usr_b");
    world.epoch = 2;
    go(QStringLiteral("/"));
    QPointer<QWidget> opaqueCover = host->cover();
    ASSERT_TRUE(opaqueCover);
    go(QStringLiteral("/islands/isl_1"));
    EXPECT_TRUE(host->isCoverShown());
    EXPECT_EQ(host->cover()->objectName(), QStringLiteral("startup-cover-%1").arg(host->generation()));
    EXPECT_EQ(host->cover(), opaqueCover.data()) << "a cover that has not faded serves the next journey";

    // A fade in progress is dropped by a principal change.
    firstFrame(QStringLiteral("isl_1"))();
    scheduler.runMicrotasks();
    ASSERT_TRUE(host->isFading());
    QPointer<QWidget> fadingCover = host->cover();
    world.epoch = 3;
    host->refresh();
    scheduler.advance(async::Millis(500));
    EXPECT_TRUE(host->isCoverShown());
    EXPECT_FALSE(host->isFading());
    EXPECT_NE(host->cover(), fadingCover.data()) << "the faded picture is not the cover of the new journey";
    EXPECT_EQ(host->cover()->graphicsEffect(), nullptr);
}

} // namespace
