/*
 * Tests the parts around the client's pages: the window icon and its ICO encoding, the loading of
 * Qt's translations, the entry wait, the clearing of a stored sign-in destination, and the actions
 * that end or retry an island travel. The entry wait's delays pass on a virtual scheduler, while
 * painting is real and needs the event loop. Translators go into the one shared application
 * object, so the tests that install them also remove them.
 */
#include "app/bootstrap/island_travel_actions.h"
#include "app/bootstrap/main_window.h"
#include "design/widgets/vantrel_app_icon.h"
#include "app/bootstrap/qt_translations.h"
#include "design/shell/vantrel_entry_wait.h"
#include "core/routing/app_routes.h"
#include "app/routing/pending_auth_destination_arrival.h"
#include "core/routing/vantrel_router.h"
#include "base/async/virtual_scheduler.h"
#include "features/session/data/services/pending_auth_destination_store_factory.h"
#include "features/session/domain/services/pending_auth_destination_store.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTranslator>

using namespace std::chrono_literals;

namespace {

TEST(AppIconTest, TheWindowAndTheWindowsExecutableCarryTheIslandMark)
{
    MainWindow window;
    const QIcon icon = window.windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes().size(), VantrelAppIcon::standardSizes().size());

    const QImage mark = VantrelAppIcon::image(64);
    EXPECT_EQ(mark.pixelColor(0, 0).alpha(), 0) << "rounded corners";
    EXPECT_EQ(mark.pixelColor(32, 50).alpha(), 255);
    EXPECT_EQ(icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), mark)
        << "the window's icon is the mark, painted when asked for";
    window.windowIcon().pixmap(64, 64).toImage().save(vantrel::test::outputDir(QStringLiteral("screens")) +
                                                      QStringLiteral("/app_icon_64.png"));

    // The icon file: a header, one directory entry per size, then PNG images at the offsets given.
    const QList<int> sizes{16, 48, 256};
    const QByteArray ico = VantrelAppIcon::icoFile(sizes);
    // The format is little-endian. The uchar casts keep a byte such as 0x80 from widening to a
    // negative number: bytes 0x80 0x01 read as 0x0180, or 384.
    const auto u16 = [&](qsizetype at) { return quint16(uchar(ico[at]) | uchar(ico[at + 1]) << 8); };
    const auto u32 = [&](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    // Six header bytes and three 16-byte entries make 54, so the directory reads below stay inside
    // the array.
    ASSERT_GE(ico.size(), 6 + 16 * 3);
    EXPECT_EQ(u16(0), 0);
    EXPECT_EQ(u16(2), 1) << "an icon, not a cursor";
    ASSERT_EQ(u16(4), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(sizes[i]);
        const qsizetype entry = 6 + 16 * i;
        // One byte cannot hold 256, so the format writes that size as 0.
        EXPECT_EQ(uchar(ico[entry]), sizes[i] == 256 ? 0 : sizes[i]);
        const quint32 length = u32(entry + 8);
        const quint32 offset = u32(entry + 12);
        ASSERT_LE(qsizetype(offset + length), ico.size());
        const QImage image = QImage::fromData(ico.mid(offset, length), "PNG");
        EXPECT_EQ(image.size(), QSize(sizes[i], sizes[i]));
    }
}

TEST(QtTranslationsTest, InstallsTheFirstQtBaseCatalogueForTheLocale)
{
    // A catalogue with no messages: the header of Qt's compiled translation format.
    static constexpr unsigned char emptyCatalogue[] = {0x3C, 0xB8, 0x64, 0x18, 0xCA, 0xEF, 0x9C, 0x95,
                                                       0xCD, 0x21, 0x1C, 0xBF, 0x60, 0xA1, 0xBD, 0xDD};
    // Searched first and left empty, so finding the catalogue proves that the search goes on to
    // the next directory.
    QTemporaryDir none;
    QTemporaryDir deployed;
    QFile file(deployed.filePath(QStringLiteral("qtbase_zh_CN.qm")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(emptyCatalogue), sizeof emptyCatalogue);
    file.close();

    QCoreApplication &app = *QCoreApplication::instance();
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QTranslator *installed = installQtTranslations(app, chinese, {none.path(), deployed.path()});
    ASSERT_NE(installed, nullptr) << "the later directory holds the catalogue";
    EXPECT_EQ(installed->filePath(), file.fileName());
    EXPECT_EQ(installed->parent(), &app);
    // The application object is shared; with this translator gone, a translator child found below
    // can only come from the failed load.
    QCoreApplication::removeTranslator(installed);
    delete installed;

    EXPECT_EQ(installQtTranslations(app, QLocale(QLocale::French, QLocale::France), {none.path(), deployed.path()}),
              nullptr);
    EXPECT_TRUE(app.findChildren<QTranslator *>().isEmpty()) << "a failed load leaves no translator behind";
    EXPECT_EQ(qtTranslationDirectories().size(), 2);
}

// Qt's own catalogues, which scripts/setup installs, turn the texts Qt draws itself (standard
// buttons, file dialogs) Chinese once the client has installed them.
TEST(QtTranslationsTest, QtsOwnButtonsSpeakChineseWithTheInstalledCatalogue)
{
    QCoreApplication &app = *QCoreApplication::instance();
    QTranslator *installed = installQtTranslations(app, QLocale(QLocale::Chinese, QLocale::China));
    ASSERT_NE(installed, nullptr) << "no qtbase catalogue for zh_CN in "
                                  << qtTranslationDirectories().join(u' ').toStdString();
    {
        // Built after the installation, so the button texts are looked up with the catalogue in
        // place; the scope destroys the box before the translator is removed and deleted.
        QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
        EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存"));
    }
    QCoreApplication::removeTranslator(installed);
    delete installed;
}

TEST(VantrelEntryWaitTest, ShowsItsSecondLineOnlyAfterEightSeconds)
{
    async::VirtualScheduler scheduler;
    auto wait = std::make_unique<VantrelEntryWait>(scheduler);
    EXPECT_EQ(wait->accessibleName(), QStringLiteral("正在连接汀澜屿"));
    scheduler.advance(10s);
    EXPECT_FALSE(wait->slowHintShown()) << "timed from the first showing";
    wait->show();
    // Stopping at 7.999 s and then adding 1 ms pins the threshold at exactly eight seconds after
    // the showing.
    scheduler.advance(8s - 1ms);
    EXPECT_FALSE(wait->slowHintShown());
    scheduler.advance(1ms);
    EXPECT_TRUE(wait->slowHintShown());
    EXPECT_EQ(wait->slowHint()->text(), QStringLiteral("还需要一点时间…"));

    // Destroyed one second after its showing, with the eight-second limit still ahead. The next
    // ten seconds run past that limit, when a callback left behind would reach a deleted widget.
    auto early = std::make_unique<VantrelEntryWait>(scheduler);
    early->show();
    scheduler.advance(1s);
    early.reset();
    scheduler.advance(10s); // the removed wait's timer does not fire
}

TEST(PendingAuthDestinationArrivalTest, ForgetsTheDestinationOnceItsPageWasPainted)
{
    async::VirtualScheduler scheduler;
    const auto store = createPendingAuthDestinationStore(scheduler);
    ASSERT_TRUE(store->save(QStringLiteral("/account/profile")));

    PendingAuthDestinationArrival other(store, QStringLiteral("/islands/abc"), new QLabel(QStringLiteral("island")));
    other.resize(100, 100);
    other.show();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return other.isVisible(); }));
    // A visible widget need not have painted yet; handling the pending events gives this page its
    // chance to paint before the store is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(store->peek(), QStringLiteral("/account/profile")) << "another page leaves it in place";

    PendingAuthDestinationArrival profile(store, QStringLiteral("/account/profile"), new QLabel(QStringLiteral("me")));
    EXPECT_EQ(store->peek(), QStringLiteral("/account/profile")) << "not before the first frame";
    profile.resize(100, 100);
    profile.show();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !store->peek(); }));
}

// Joins a real travel controller and router to a prefetch that counts its calls and then fails, so
// the tests can tell whether an action prefetched, navigated or only reset the travel.
class TravelActionsTest : public ::testing::Test {
protected:
    TravelActionsTest()
    {
        VantrelRouter::Options options;
        for (const char *pattern : {"/", "/islands/:islandId", "/island-map"}) {
            options.routes.append(RouteDefinition{.pattern = QString::fromLatin1(pattern)});
        }
        router = std::make_unique<VantrelRouter>(scheduler, std::move(options));
    }
    // Sets the state directly instead of starting a travel. The fixed id 7 is what the retry test
    // counts on from.
    void travelTo(const char *destination, IslandTravelPhase phase = IslandTravelPhase::recovery)
    {
        travel.setState({.phase = phase,
                         .travelId = 7,
                         .sourceIslandId = QStringLiteral("src"),
                         .destinationIslandId = QString::fromLatin1(destination)});
    }

    async::VirtualScheduler scheduler;
    // The scheduler is a member, so the shared pointer gets a deleter that does nothing. Declared
    // before the controller and the router, it is also destroyed after them.
    IslandTravelController travel{std::shared_ptr<async::Scheduler>(&scheduler, [](async::Scheduler *) {}),
                                  QStringLiteral("windows"), {}};
    std::unique_ptr<VantrelRouter> router;
    int prefetches = 0;
    // The unreachable co_return makes this lambda a coroutine, so the exception is held in the
    // returned task and surfaces when that is awaited, not at the call.
    IslandTravelDestinationPrefetch prefetch = [this](const QString &) -> QCoro::Task<void> {
        ++prefetches;
        throw std::runtime_error("prefetch failed");
        co_return;
    };
};

TEST_F(TravelActionsTest, ReturnToMapPopsBackFromTheDestinationOrGoesToTheMap)
{
    // The destination is pushed on top of the source island, so leaving it can pop back to the
    // source.
    router->go(QStringLiteral("/islands/src"));
    router->push(AppRoutes::island(QStringLiteral("dst")));
    travelTo("dst");
    returnIslandTravelToMap(travel, *router);
    EXPECT_EQ(router->location(), QStringLiteral("/islands/src"));
    EXPECT_EQ(travel.state().phase, IslandTravelPhase::idle);

    // The router now shows the source island, not the destination, so there is no destination page
    // to pop and the action goes to the map. Repeated from the map, it stays there with nothing
    // stacked.
    travelTo("dst");
    returnIslandTravelToMap(travel, *router);
    EXPECT_EQ(router->location(), QStringLiteral("/island-map"));

    travelTo("dst");
    returnIslandTravelToMap(travel, *router);
    EXPECT_EQ(router->location(), QStringLiteral("/island-map"));
    EXPECT_FALSE(router->canPop());
}

TEST_F(TravelActionsTest, RetryPrefetchesAndGoesWithTheRetriedIntent)
{
    retryIslandTravelDestination(travel, prefetch, *router);
    EXPECT_EQ(prefetches, 0) << "nothing to retry without a destination";

    travelTo("dst");
    // The retry takes a new travel id, 7 to 8, and hands it to the page in the route's extra data.
    // The failed prefetch does not stop the navigation.
    retryIslandTravelDestination(travel, prefetch, *router);
    EXPECT_EQ(prefetches, 1);
    ASSERT_EQ(router->location(), QStringLiteral("/islands/dst"));
    const auto *intent = router->current()->extraAs<IslandArrivalIntent>();
    ASSERT_NE(intent, nullptr);
    EXPECT_EQ(intent->travelId, 8u);
    EXPECT_EQ(travel.state().phase, IslandTravelPhase::awaitingDestination);

    const QString pageKey = router->current()->pageKey;
    // Retrying on the destination page still prefetches and raises the id from 8 to 9; the
    // unchanged page key shows that the page was not replaced.
    retryIslandTravelDestination(travel, prefetch, *router);
    EXPECT_EQ(prefetches, 2);
    EXPECT_EQ(travel.state().travelId, 9u);
    EXPECT_EQ(router->current()->pageKey, pageKey) << "already on the destination: no new navigation";

    // After the user has gone to the map, a retry drops the travel: the prefetch count stays at 2
    // and the phase returns to idle.
    router->go(QStringLiteral("/island-map"));
    travelTo("dst");
    retryIslandTravelDestination(travel, prefetch, *router);
    EXPECT_EQ(prefetches, 2);
    EXPECT_EQ(travel.state().phase, IslandTravelPhase::idle);
}

} // namespace
