/*
 * Exercises the application's frame: panels and their shadows, the shell header, the entry
 * backdrop with its loading card, the progress line and the refresh button. The tests build small
 * widget trees and compare geometry, pixels, texts or build counters; where motion matters, a
 * fixed reduced-motion source on the root decides whether things move. The refresh tests hold an
 * asynchronous action open with a gate, so that the state during the wait, after a failure and
 * after the button's deletion can be looked at.
 */
#include "design/motion/vantrel_motion.h"
#include "design/shell/cached_drop_shadow.h"
#include "design/shell/manual_refresh_button.h"
#include "design/shell/vant_panel.h"
#include "design/shell/vant_panel_scope.h"
#include "design/shell/vantrel_entry_backdrop.h"
#include "design/shell/vantrel_journey_loading.h"
#include "design/shell/vantrel_shell.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/elided_label.h"
#include "design/widgets/themed_text_line.h"
#include "design/widgets/vantrel_progress_line.h"
#include "design_test_support.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorosignal.h>

namespace {

using design_test::near;
using design_test::render;

TEST(VantPanel, StandaloneIsWhiteAndEmbeddedIsTranslucent)
{
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    // Black behind the panels makes the embedded fill measurable: 0.42 × 255 is about 107 in each
    // channel.
    palette.setColor(QPalette::Window, QColor(0, 0, 0));
    host.setPalette(palette);
    host.resize(400, 200);
    auto *standalone = new VantPanel(new QLabel("a"), QMargins(16, 16, 16, 16), &host);
    standalone->setGeometry(10, 10, 180, 180);
    auto *embeddedScope = new QWidget(&host);
    // Marked before the panel is made inside it: the panel takes its embedding from the parent and
    // not from an argument of its own.
    VantPanelScope::mark(embeddedScope, true);
    embeddedScope->setGeometry(210, 10, 180, 180);
    auto *embedded = new VantPanel(nullptr, QMargins(16, 16, 16, 16), embeddedScope);
    embedded->setGeometry(0, 0, 180, 180);
    host.show();

    EXPECT_FALSE(standalone->isEmbedded());
    EXPECT_TRUE(embedded->isEmbedded());
    EXPECT_FALSE(VantPanelScope::isEmbedded(&host));
    ASSERT_NE(standalone->shadow(), nullptr);
    EXPECT_EQ(embedded->shadow(), nullptr);
    EXPECT_EQ(standalone->graphicsEffect(), nullptr) << "the shadow is no effect that re-renders the panel";

    const QImage image = render(host, "vant_panel");
    // Near the top left the standalone gradient is white.
    EXPECT_TRUE(near(image.pixelColor(30, 30), QColor(255, 255, 255), 3)) << image.pixelColor(30, 30).name().toStdString();
    // The embedded fill is white at 0.42 over black.
    const QColor flat = image.pixelColor(300, 100);
    EXPECT_TRUE(near(flat, QColor(107, 107, 107), 4)) << flat.name().toStdString();
    EXPECT_EQ(image.pixelColor(300, 100), image.pixelColor(240, 40)); // no gradient
}

TEST(VantPanel, TheShadowIsPaintedOncePerSizeAndFollowsThePanel)
{
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, QColor(240, 244, 248));
    host.setPalette(palette);
    host.resize(640, 480);
    // Motion has to be allowed here, or the progress line would show a fixed value and not be
    // indeterminate.
    VantrelMotion::attachSource(&host, std::make_shared<FixedReducedMotionSource>(false));
    auto *loading = new VantrelJourneyLoading({.title = "正在进入这座岛", .message = "正在准备岛上场景。"}, &host);
    loading->setGeometry(0, 0, 640, 480);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    VantPanel *card = loading->card();
    CachedDropShadow *shadow = card->shadow();
    ASSERT_NE(shadow, nullptr);
    ASSERT_TRUE(loading->progress()->isIndeterminate());

    // The progress line repaints on every tick; the shadow image is made once.
    for (int frame = 0; frame < 12; ++frame) {
        loading->progress()->repaint();
        QTest::qWait(16);
    }
    const QImage image = render(host, "journey_loading_shadow");
    EXPECT_EQ(shadow->renderCount(), 1);
    // The shadow is a sibling of the card, not a child, so Qt does not hide or resize it along
    // with the card; the checks that follow show that it keeps up all the same.
    EXPECT_EQ(shadow->parentWidget(), card->parentWidget());
    const QRect box = card->geometry().translated(card->parentWidget()->mapTo(&host, QPoint()));
    const QColor below = image.pixelColor(box.center().x(), box.bottom() + 14);
    const QColor clear = image.pixelColor(box.center().x(), std::min(box.bottom() + 90, host.height() - 1));
    EXPECT_LT(below.lightness(), clear.lightness() - 3) << "a soft shadow under the card";
    EXPECT_TRUE(near(clear, QColor(240, 244, 248), 2)) << "and none far from it";

    card->hide();
    EXPECT_FALSE(shadow->isVisible());
    card->show();
    EXPECT_TRUE(shadow->isVisible());
    card->resize(card->width() - 40, card->height());
    // The shadow reaches past the panel by the blur margin on both sides, and the new geometry is
    // expected straight after the resize, with no event loop in between.
    EXPECT_EQ(shadow->geometry().width(), card->width() + 2 * CachedDropShadow::margin({.blurRadius = 40}));
    QPointer<CachedDropShadow> gone = shadow;
    delete loading;
    // Runs deletions queued with deleteLater, which otherwise wait for an event loop, before the
    // pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull()) << "the shadow goes with its panel";
}

// A wide blur is made at a coarser resolution: it must be the shadow the full resolution makes, for
// the cards' look and the HUD's, at sizes that are not whole steps (the coarse mask is cut to the
// image).
TEST(CachedDropShadow, TheCoarseShadowIsTheFullResolutionShadow)
{
    const struct {
        CachedDropShadow::Look look;
        QSize size;
    } cases[] = {
        {{.color = QColor(0x37, 0x5B, 0x64, 0x1F), .offset = {0, 12}, .blurRadius = 40, .cornerRadius = 16}, {460, 228}},
        {{.color = QColor(0x21, 0x4D, 0x7A, 51), .offset = {0, 12}, .blurRadius = 32, .cornerRadius = 24}, {333, 57}},
        {{.color = QColor(0, 0, 0, 255), .offset = {}, .blurRadius = 16, .cornerRadius = 8}, {41, 40}},
    };
    for (const auto &c : cases) {
        // With a step of 1 both pictures would be made the same way and the comparison would prove
        // nothing.
        ASSERT_GT(CachedDropShadow::resolutionStep(c.look), 1);
        const QImage coarse = CachedDropShadow::render(c.size, c.look);
        const QImage full = CachedDropShadow::render(c.size, c.look, 1);
        // The loops run over the full picture's size and index the coarse one with the same x and
        // y, so unequal sizes could read past its rows.
        ASSERT_EQ(coarse.size(), full.size());
        ASSERT_EQ(coarse.format(), full.format());
        int worst = 0;
        for (int y = 0; y < full.height(); ++y) {
            const auto *a = reinterpret_cast<const QRgb *>(coarse.constScanLine(y));
            const auto *b = reinterpret_cast<const QRgb *>(full.constScanLine(y));
            for (int x = 0; x < full.width(); ++x) {
                worst = std::max(worst, std::abs(qAlpha(a[x]) - qAlpha(b[x])));
            }
        }
        EXPECT_LE(worst, 2) << c.size.width() << "x" << c.size.height() << " blurred by " << c.look.blurRadius;
    }
}

// Island names, nicknames and service messages pass through these lines: markup in them is shown
// as the characters typed, never rendered.
TEST(ThemedTextLine, OutsideTextIsShownAsPlainText)
{
    QWidget host;
    const auto theme = VantrelTheme::of(&host);
    const QString markup = QStringLiteral("<img src=x><b>岛</b>");
    for (QLabel *line : {themedTextLine(markup, theme->textTheme.bodyMedium, *theme, &host),
                         namedTextLine(markup, "island-name", &host)}) {
        // QLabel's default format guesses from the text and would render these tags. text()
        // returns the same string either way, so the format is the check that counts.
        EXPECT_EQ(line->textFormat(), Qt::PlainText);
        EXPECT_EQ(line->text(), markup);
    }
}

TEST(VantrelShell, HeaderWithAndWithoutBackAction)
{
    int backs = 0;
    VantrelShell withBack({.title = "诊断", .subtitle = "客户端状态", .backAction = [&] { ++backs; },
                           .backEnabled = false});
    withBack.setBody(new QLabel("body"));
    withBack.resize(640, 400);
    withBack.show();
    ASSERT_NE(withBack.backButton(), nullptr);
    EXPECT_FALSE(withBack.backButton()->isEnabled());
    EXPECT_EQ(withBack.backButton()->toolTip(), "返回");
    QTest::mouseClick(withBack.backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 0);
    withBack.setBackEnabled(true);
    QTest::mouseClick(withBack.backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
    // A 24 px margin, the 48 px button and an 8 px gap put the title at 80; without a button it
    // starts at 24, as checked below.
    EXPECT_EQ(withBack.titleLabel()->mapTo(&withBack, QPoint(0, 0)).x(), 24 + 48 + 8);

    VantrelShell plain({.title = "一个很长很长的标题，会在窄窗口里被省略号截断，不会换行", .subtitle = "副标题"});
    auto *action = new QToolButton;
    plain.addHeaderAction(action);
    plain.setBody(new QLabel("body"));
    plain.resize(320, 300);
    plain.show();
    EXPECT_EQ(plain.backButton(), nullptr);
    EXPECT_EQ(plain.titleLabel()->mapTo(&plain, QPoint(0, 0)).x(), 24);
    EXPECT_EQ(plain.titleLabel()->mapTo(&plain, QPoint(0, 0)).y(), 16);
    EXPECT_TRUE(plain.titleLabel()->displayedText().endsWith(QChar(0x2026)));
    EXPECT_GT(action->mapTo(&plain, QPoint(0, 0)).x(), plain.titleLabel()->mapTo(&plain, QPoint(0, 0)).x());
    const QImage image = render(plain, "vantrel_shell");
    EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2), QColor(0xF7, 0xFB, 0xFA));
}

class Reduced : public testing::TestWithParam<bool> {};

TEST_P(Reduced, BackdropAndJourneyLoadingFeedback)
{
    const bool reduced = GetParam();
    QWidget root;
    VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(reduced));
    root.resize(600, 500);
    // A path with no picture behind it: the backdrop falls back to its plain colour, which the
    // pixel checks at the end can then name exactly.
    auto *backdrop = new VantrelEntryBackdrop(nullptr, &root, QStringLiteral(":/missing.webp"));
    backdrop->resize(600, 500);
    backdrop->setShowProgress(true);
    auto *loading = new VantrelJourneyLoading({.title = "正在前往岛屿", .message = "正在准备场景"});
    backdrop->setChild(loading);
    root.show();

    EXPECT_FALSE(backdrop->hasPicture());
    EXPECT_EQ(backdrop->titleLabel()->text(), "汀澜屿 Vantrel");
    EXPECT_EQ(backdrop->titleLabel()->x(), 42);
    EXPECT_EQ(backdrop->titleLabel()->y(), 24);
    EXPECT_TRUE(backdrop->progressLine()->isVisible());
    // The line is indeterminate only where motion is allowed. Reduced motion gives the card's line
    // a fixed value instead, 0.62, so value() is read in that case alone.
    EXPECT_EQ(backdrop->progressLine()->isIndeterminate(), !reduced);
    EXPECT_EQ(backdrop->progressLine()->size(), QSize(64, 2));
    EXPECT_EQ(loading->progress()->isIndeterminate(), !reduced);
    // The cover waits are often quick: nothing moves in their first second.
    EXPECT_FALSE(backdrop->progressLine()->isSweeping());
    EXPECT_FALSE(loading->progress()->isSweeping());
    if (reduced) {
        EXPECT_DOUBLE_EQ(*loading->progress()->value(), 0.62);
    }
    EXPECT_EQ(loading->card()->accessibleName(), "正在前往岛屿。正在准备场景");
    EXPECT_EQ(loading->hintLabel()->text(), "完成后会自动继续，无需重复操作。");
    EXPECT_EQ(loading->card()->width(), 460);
    // A card of 460 centred in 600 starts at x = 70, and 70 + 230 = 300 is the middle; 1 px is
    // left for rounding.
    EXPECT_NEAR(loading->card()->mapTo(&root, QPoint(0, 0)).x() + 230, 300, 1);

    const QImage image = render(root, reduced ? "entry_backdrop_reduced" : "entry_backdrop");
    EXPECT_EQ(image.pixelColor(10, 490), QColor(0xDC, 0xEF, 0xFF)); // plain backdrop without picture
    EXPECT_EQ(image.pixelColor(595, 490), QColor(0xDC, 0xEF, 0xFF)); // no scroll bar when the card fits
    backdrop->resize(599, 500);
    // At a width of 600 the title still had the wide margin of 42; one pixel less gives 24.
    EXPECT_EQ(backdrop->titleLabel()->x(), 24);
}

// The empty prefix and the name function give readable test names that end in /reduced and
// /allowed.
INSTANTIATE_TEST_SUITE_P(, Reduced, testing::Bool(), [](const auto &info) { return info.param ? "reduced" : "allowed"; });

// The start-up cover's lines hold their segment back for a quick wait; a new layout while they
// wait or move goes on as it was, and a value or hiding stops them.
TEST(VantrelProgressLine, AHeldBackSweepStartsOnceItsDelayPassed)
{
    QWidget root;
    root.resize(200, 40);
    auto *line = new VantrelProgressLine({.bar = Qt::blue, .track = Qt::gray, .sweepDelayMs = 30}, &root);
    line->setGeometry(0, 0, 200, 4);
    auto *immediate = new VantrelProgressLine({.bar = Qt::blue, .track = Qt::gray}, &root);
    immediate->setGeometry(0, 10, 200, 4);
    line->setIndeterminate();
    immediate->setIndeterminate();
    root.show();
    EXPECT_TRUE(immediate->isSweeping());
    EXPECT_FALSE(line->isSweeping()) << "the track alone while the wait is quick";
    line->setIndeterminate(); // a new layout asks again
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return line->isSweeping(); }, 5000));

    line->setValue(0.5);
    EXPECT_FALSE(line->isSweeping());
    // The value ended the sweep, so going back to indeterminate starts the delay over; hiding and
    // showing again does the same.
    line->setIndeterminate();
    EXPECT_FALSE(line->isSweeping()) << "held back again";
    line->hide();
    QCoreApplication::processEvents();
    line->show();
    EXPECT_FALSE(line->isSweeping());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return line->isSweeping(); }, 5000));
    line->hide();
    EXPECT_FALSE(line->isSweeping());
}

TEST(VantrelEntryBackdrop, PackagedPictureIsDrawn)
{
    VantrelEntryBackdrop backdrop;
    EXPECT_TRUE(backdrop.hasPicture());
}

// The start-up cover's backdrop is made ready to draw once per size; its repaints, whole or in
// part, copy from that picture, and look the same as its first paint.
TEST(VantrelEntryBackdrop, RepaintsFromThePictureMadeOncePerSize)
{
    QWidget root;
    VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(true)); // a still card
    root.resize(1280, 800);
    auto *backdrop = new VantrelEntryBackdrop(nullptr, &root);
    backdrop->resize(root.size());
    backdrop->setShowProgress(true);
    backdrop->setChild(new VantrelJourneyLoading({.title = "正在前往岛屿", .message = "正在准备场景"}));
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));

    const QImage first = render(root, "entry_backdrop_cover");
    EXPECT_EQ(backdrop->paintedBuilds(), 1);
    const QColor plain(0xDC, 0xEF, 0xFF);
    EXPECT_NE(first.pixelColor(640, 700), plain) << "the sea picture is drawn";

    // repaint() paints before it returns, so the counter can be read without an event loop. The
    // whole area, a clip, a region of two parts and a child on top are each tried, as none of them
    // may build the picture again.
    backdrop->repaint();
    backdrop->repaint(QRect(5, 5, 40, 30));
    backdrop->repaint(QRegion(QRect(0, 0, 20, 20)) + QRegion(QRect(900, 600, 50, 50)));
    backdrop->progressLine()->repaint();
    EXPECT_EQ(backdrop->paintedBuilds(), 1);
    // QImage equality also compares the format, hence the conversion. The whole window can match
    // only because the card stands still under reduced motion.
    EXPECT_EQ(root.grab().toImage().convertToFormat(QImage::Format_ARGB32), first);
    EXPECT_EQ(backdrop->paintedBuilds(), 1);

    backdrop->resize(900, 600);
    // The grab forces a paint at the new size, so the second build is done when the counter is
    // read. Root keeps its 1280 × 800, so the grab is limited to the backdrop's part.
    const QImage smaller = root.grab(QRect(0, 0, 900, 600)).toImage();
    EXPECT_EQ(backdrop->paintedBuilds(), 2);
    EXPECT_NE(smaller.pixelColor(450, 520), plain);
    backdrop->repaint();
    EXPECT_EQ(backdrop->paintedBuilds(), 2);
}

// A refresh that finishes when the test opens it.
class Gate final : public QObject {
    Q_OBJECT

public:
    // Resumes only those who wait at this moment. The signal is not remembered, so opening before
    // wait() has begun would leave that wait hanging.
    void open() { emit opened(); }
    // Each call waits for the next emission, so one gate serves several refreshes in a row.
    QCoro::Task<void> wait() { co_await qCoro(this, &Gate::opened); }

signals:
    // As Q_OBJECT stands in a .cpp file, the generated moc code has to be included at the end of
    // it, or the signal has no body to link.
    void opened();
};

int messageBars(QWidget &window)
{
    return int(window.findChildren<QLabel *>(QStringLiteral("vantrelMessageBar")).size());
}

TEST(ManualRefreshButton, OneRefreshAtATimeAndTransientFailuresOnly)
{
    QWidget window;
    window.resize(400, 300);
    Gate gate;
    int started = 0;
    std::optional<ApiFailure> failure;
    auto *button = new ManualRefreshButton({.tooltip = "刷新",
                                            .refresh = [&]() -> QCoro::Task<void> {
                                                ++started;
                                                co_await gate.wait();
                                            },
                                            .failure = [&] { return failure; }},
                                           &window);
    window.show();
    QTest::mouseClick(button, Qt::LeftButton);
    // The first click already ran the action up to its wait and disabled the button, so this one
    // starts nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(button->isRefreshing());
    EXPECT_FALSE(button->isEnabled());
    // Set before the gate opens, since the button asks for the failure once the refresh has ended,
    // through a lambda that sees this variable.
    failure = ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"), QStringLiteral("网络连接不可用。"));
    gate.open();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !button->isRefreshing(); }));
    EXPECT_TRUE(button->isEnabled());
    ASSERT_EQ(messageBars(window), 1);
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("vantrelMessageBar"))->text(), "网络连接不可用。");

    // A validation failure is not a passing condition like a lost connection, so it adds no bar:
    // the count stays at 1.
    failure = ApiFailure(ApiFailureKind::validation, QStringLiteral("VALIDATION_FAILED"), QStringLiteral("x"));
    QTest::mouseClick(button, Qt::LeftButton);
    gate.open();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !button->isRefreshing(); }));
    EXPECT_EQ(messageBars(window), 1);

    // Busy set from outside blocks clicks as a refresh does, but the spinner's share stays at 0
    // and started stays at the 2 real refreshes.
    button->setBusy(true);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->spinnerShare(), 0.0);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(started, 2);
}

TEST(ManualRefreshButton, RefreshEndingAfterTheScreenClosedShowsNothing)
{
    QWidget window;
    Gate gate;
    QPointer<ManualRefreshButton> button = new ManualRefreshButton(
        {.tooltip = "刷新",
         .refresh = [&]() -> QCoro::Task<void> { co_await gate.wait(); },
         .failure = [] {
             return std::optional<ApiFailure>(ApiFailure(ApiFailureKind::offline, "NETWORK_OFFLINE", "离线"));
         }},
        &window);
    // The returned task is dropped; the refresh runs up to the gate and stays suspended there
    // while the button is deleted.
    button->refresh();
    delete button.data();
    gate.open();
    // Gives the resumed refresh the chance to run on after its button is gone. The failure is of
    // the kind that shows a bar when the button still lives.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(messageBars(window), 0);
}

TEST(ManualRefreshButton, FailingActionPropagatesAndClearsRefreshing)
{
    ManualRefreshButton button({.tooltip = "刷新", .refresh = []() -> QCoro::Task<void> {
                                    throw std::runtime_error("boom");
                                    // Not reached, but without a co_ keyword the lambda would be
                                    // no coroutine and would throw straight from the call, not
                                    // through its task.
                                    co_return;
                                }});
    // The exception travels through refresh() to whoever awaits it; the refreshing flag must be
    // cleared on that way too, or the button would stay blocked.
    EXPECT_THROW(vantrel::test::awaitResult(button.refresh()), std::runtime_error);
    EXPECT_FALSE(button.isRefreshing());
    ManualRefreshButton none({.tooltip = "刷新"});
    EXPECT_FALSE(none.isEnabled());
}

} // namespace

#include "shell_test.moc"
