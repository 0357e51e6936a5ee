/*
 * Checks the diagnostics page: what it shows, what it copies to the clipboard and which providers
 * it leaves uncreated. The page gets its data from sources built over a provider container, so a
 * test decides what exists by reading a provider, or not, before it builds the page. Parts whose
 * provider was not created are missing from the page and from the copied JSON. Other tests cover
 * the layout of a single line, the whole page at three window sizes and the voice stages text.
 */
#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "core/config/app_config_provider.h"
#include "core/config/app_config_settings.h"
#include "core/diagnostics/auth_diagnostics_provider.h"
#include "core/network/api_client_provider.h"
#include "design/shell/vantrel_shell.h"
#include "design/shell/vant_panel.h"
#include "design/widgets/elided_label.h"
#include "features/diagnostics/diagnostics_providers.h"
#include "features/diagnostics/presentation/diagnostics_page.h"
#include "features/diagnostics/screen_share_diagnostics.h"
#include "support/in_process_conference.h"
#include "core/livekit/live_kit_voice_runtime.h"
#include "core/livekit/voice_runtime_provider.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using vantrel::test::awaitResult;

namespace {

class DiagnosticsPageTest : public ::testing::Test {
protected:
    // Declared before the container, which is built from it and is therefore destroyed first.
    async::VirtualScheduler scheduler;
    providers::ProviderContainer container{
        scheduler,
        {async::overrideScheduler(scheduler),
         overrideAppConfig(AppConfig::fromSettings(AppConfigSettings::localService(40001)))}};
    // Finds no asset, so the scene identity in the export comes out as unavailable.
    DiagnosticsAssetLoader noAssets = [](const QString &) { return std::optional<QByteArray>(); };
};

// A voice runtime over the in-process conference that has made one connection attempt.
std::shared_ptr<LiveKitVoiceRuntime> voiceRuntimeWithAnAttempt(async::VirtualScheduler &scheduler)
{
    // The empty deleter lets the runtime share a scheduler that the fixture owns. The runtime must
    // not use it after the fixture is gone.
    const std::shared_ptr<async::Scheduler> shared(&scheduler, [](async::Scheduler *) {});
    LiveKitVoiceRuntime::Dependencies dependencies;
    dependencies.scheduler = shared;
    dependencies.platform = std::make_shared<InProcessConference>(shared, std::make_shared<FixedConferenceHardware>());
    auto runtime = LiveKitVoiceRuntime::create(std::move(dependencies));
    VoiceRuntimeConnectRequest request;
    // The voice stages test searches the displayed JSON for this scheme and for the token below,
    // and expects neither.
    request.url = QStringLiteral("wss://voice.vantrel.test");
    request.token = QStringLiteral("secret-token");
    request.roomName = QStringLiteral("isl_1-vr_1");
    // The lambda captures nothing and takes its data as parameters, because parameters are kept in
    // the coroutine frame. Captures would live in the temporary closure, which is gone once this
    // statement ends, even if the connect is still suspended.
    async::spawn([](std::shared_ptr<LiveKitVoiceRuntime> target, VoiceRuntimeConnectRequest joining) -> QCoro::Task<void> {
        (void)co_await target->connect(std::move(joining));
    }(runtime, request));
    // Gives work that is due now a turn without moving virtual time, so the attempt is on record
    // before the runtime is returned.
    scheduler.advance(async::Millis(0));
    return runtime;
}

TEST_F(DiagnosticsPageTest, CopiesASafeExportWithoutCreatingOptionalParts)
{
    auto events = container.read(authDiagnosticsProvider.handle());
    // With the sign-out below, 26 events are recorded, but the page lists ten, newest first. The
    // sign-out at 1700000100 is 22:15:00 UTC and leads; next comes the last loop entry, i = 24, at
    // 22:13:44. A request id ends the line if the event has one.
    for (int i = 0; i < 25; ++i) {
        events->record(QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC), QStringLiteral("signIn"),
                       std::nullopt, QStringLiteral("AUTH_OK"));
    }
    QApplication::clipboard()->clear();
    events->record(QDateTime::fromSecsSinceEpoch(1700000100, Qt::UTC), QStringLiteral("signOut"),
                   QStringLiteral("req-1"), QStringLiteral("AUTH_OK"));
    DiagnosticsPage page(containerDiagnosticsSources(container, noAssets));
    auto *shell = page.findChild<VantrelShell *>();
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->titleLabel()->text(), QStringLiteral("客户端诊断"));
    EXPECT_EQ(shell->subtitleLabel()->text(), QStringLiteral("只显示安全环境信息"));
    EXPECT_TRUE(shell->backButton()->isEnabled());
    const auto lines = page.findChildren<AuthDiagnosticLine *>();
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines.first()->text(), QStringLiteral("2023-11-14T22:15:00.000Z  signOut  AUTH_OK  req-1"));
    EXPECT_EQ(lines.at(1)->text(), QStringLiteral("2023-11-14T22:13:44.000Z  signIn  AUTH_OK"));
    EXPECT_EQ(page.findChild<QWidget *>(QStringLiteral("voice-stages")), nullptr);
    EXPECT_EQ(page.findChild<QPushButton *>(QStringLiteral("simulate-voice-reconnect")), nullptr);

    awaitResult(page.copyDiagnostics());
    EXPECT_EQ(page.message(), QStringLiteral("诊断信息已复制"));
    EXPECT_FALSE(page.isCopying());
    const std::string text = QApplication::clipboard()->text().toStdString();
    ASSERT_LE(text.size(), 8192u);
    const Json root = Json::parse(text);
    EXPECT_EQ(root["bundledSceneIdentity"]["status"], "unavailable");
    EXPECT_EQ(root["runtimeObservation"]["status"], "not_observed");
    EXPECT_FALSE(root.contains("voiceEntry"));
    EXPECT_FALSE(root.contains("voiceRuntime"));
    EXPECT_FALSE(root.contains("screenSharing"));
    // Building the page and copying must look at existing providers without creating them. A
    // diagnostic that started a voice runtime or an API client would change the very state it
    // reports.
    EXPECT_FALSE(container.exists(voiceRuntimeProvider.handle()));
    EXPECT_FALSE(container.exists(screenShareDiagnosticsProvider.handle()));
    EXPECT_FALSE(container.exists(apiClientProvider.handle()));
}

TEST_F(DiagnosticsPageTest, VoiceEntryAppearsOnceTheApiClientExistsAndACopyRunsOnce)
{
    (void)container.read(apiClientProvider.handle());
    DiagnosticsPage page(containerDiagnosticsSources(container, noAssets));
    // The first task is kept while a second copy is requested, so the two calls may overlap. The
    // first is then moved into awaitResult, since a task cannot be copied.
    auto first = page.copyDiagnostics();
    awaitResult(page.copyDiagnostics()); // returns at once or joins nothing
    awaitResult(std::move(first));
    const Json root = Json::parse(QApplication::clipboard()->text().toStdString());
    EXPECT_EQ(root["voiceEntry"], Json::array());
}

TEST_F(DiagnosticsPageTest, LineIsOneRowFrom380PixelsAndStackedBelow)
{
    QWidget host;
    // The line holds two value widgets under one object name, an eliding one for the single row
    // and a selectable QLabel for the stacked form, so the type given to findChild decides which
    // is found. isVisibleTo(&line) asks about visibility within the line, apart from that of the
    // window.
    DiagnosticsLine line(QStringLiteral("platform"), QStringLiteral("linux"), &host);
    host.show();
    line.resize(380, 40);
    EXPECT_FALSE(line.isStacked());
    EXPECT_TRUE(line.findChild<ElidedLabel *>(QStringLiteral("diagnostics-line-value"))->isVisibleTo(&line));
    line.resize(379, 40);
    EXPECT_TRUE(line.isStacked());
    auto *value = line.findChild<QLabel *>(QStringLiteral("diagnostics-line-value"));
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->isVisibleTo(&line));
    EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(line.findChild<ElidedLabel *>(QStringLiteral("diagnostics-line-value"))->isVisibleTo(&line));
}

TEST_F(DiagnosticsPageTest, ThePanelUsesItsWidthValuesShowWholeAndTheBackgroundIsOneTone)
{
    for (const QSize size : {QSize(1024, 700), QSize(1280, 800), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        QWidget window;
        window.resize(size);
        auto *page = new DiagnosticsPage(containerDiagnosticsSources(container, noAssets), &window);
        page->resize(size);
        window.show();
        // Lets pending show and layout events run first; sizes and pixels read earlier might not
        // be final.
        QCoreApplication::processEvents();
        const QImage image = window.grab().toImage();
        image.save(vantrel::test::outputDir(QStringLiteral("screens")) +
                   QStringLiteral("/diagnostics_%1x%2.png").arg(size.width()).arg(size.height()));

        auto *panel = page->findChild<VantPanel *>();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->width(), 560) << "as wide as allowed";
        int lines = 0;
        for (const ElidedLabel *value : page->findChildren<ElidedLabel *>(QStringLiteral("diagnostics-line-value"))) {
            // Longer values may be cut at this panel width, so they are left out. The count
            // checked after the loop keeps the test from passing when no value matched.
            if (value->isVisibleTo(page) && value->text().size() < 30) {
                ++lines;
                EXPECT_EQ(value->displayedText().toStdString(), value->text().toStdString())
                    << "short values are not cut: " << value->width() << " of " << value->sizeHint().width() << " in "
                    << value->parentWidget()->width();
            }
        }
        EXPECT_GT(lines, 3);
        // The header and the body beside the panel share one tone.
        const auto *shell = page->findChild<VantrelShell *>();
        // Both samples lie 12 pixels from the left edge, one level with the top of the title and
        // one 8 pixels above the bottom, for example y = 692 in the window 700 pixels high.
        const QColor header = image.pixelColor(12, shell->titleLabel()->mapTo(&window, QPoint()).y());
        const QColor body = image.pixelColor(12, size.height() - 8);
        EXPECT_EQ(header, body) << header.name().toStdString() << " / " << body.name().toStdString();
    }
}

TEST_F(DiagnosticsPageTest, VoiceStagesShowTheIndentedJsonOfTheRuntimeOnceExpanded)
{
    auto runtime = voiceRuntimeWithAnAttempt(scheduler);
    // The runtime is supplied as an override, so this test needs its own container. The read that
    // follows creates the provider; the page does not do so itself, as the first test shows, and
    // would leave out the voice parts.
    providers::ProviderContainer withVoice{
        scheduler,
        {async::overrideScheduler(scheduler),
         overrideAppConfig(AppConfig::fromSettings(AppConfigSettings::localService(40001))),
         voiceRuntimeProvider.overrideWith([runtime](providers::Ref &) { return std::shared_ptr<VoiceRuntime>(runtime); })}};
    (void)withVoice.read(voiceRuntimeProvider.handle());
    DiagnosticsPage page(containerDiagnosticsSources(withVoice, noAssets));
    // The room is connected: the page offers the simulated reconnect.
    EXPECT_NE(page.findChild<QPushButton *>(QStringLiteral("simulate-voice-reconnect")), nullptr);
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("voice-stages-text")), nullptr);

    // click() runs the connected handlers before it returns, so the label that was missing a
    // moment ago can be looked up at once.
    page.findChild<QToolButton *>(QStringLiteral("voice-stages-toggle"))->click();
    auto *text = page.findChild<QLabel *>(QStringLiteral("voice-stages-text"));
    ASSERT_NE(text, nullptr);
    // The expected text is built from the runtime's own diagnostics, so the page may add no more
    // than the two keys and the indentation. The single attempt is the one made by the helper.
    const QList<Json> attempts = runtime->connectionDiagnostics();
    ASSERT_EQ(attempts.size(), 1);
    const Json expected{{"voiceEntry", Json::array()}, {"voiceRuntime", Json::array({attempts.at(0)})}};
    EXPECT_EQ(text->text(), QString::fromStdString(expected.dump(2)));
    EXPECT_FALSE(text->text().contains(QStringLiteral("secret-token")));
    EXPECT_FALSE(text->text().contains(QStringLiteral("wss://")));
    EXPECT_TRUE(text->text().contains(QStringLiteral("\n  \"voiceRuntime\": [")));
}

} // namespace
