#include "core/async/scheduler_provider.h"
#include "core/async/virtual_scheduler.h"
#include "core/config/app_config_provider.h"
#include "core/config/app_config_settings.h"
#include "core/diagnostics/auth_diagnostics_provider.h"
#include "core/network/api_client_provider.h"
#include "features/diagnostics/presentation/diagnostics_page.h"
#include "features/diagnostics/screen_share_diagnostics.h"
#include "features/diagnostics/voice_runtime.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using vantrel::test::awaitResult;

namespace {

class DiagnosticsPageTest : public ::testing::Test {
protected:
    async::VirtualScheduler scheduler;
    providers::ProviderContainer container{
        scheduler,
        {async::overrideScheduler(scheduler),
         overrideAppConfig(AppConfig::fromSettings(AppConfigSettings::localService(40001)))}};
    DiagnosticsAssetLoader noAssets = [](const QString &) { return std::optional<QByteArray>(); };
};

TEST_F(DiagnosticsPageTest, CopiesASafeExportWithoutCreatingOptionalParts)
{
    auto events = container.read(authDiagnosticsProvider.handle());
    for (int i = 0; i < 25; ++i) {
        events->record(QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC), QStringLiteral("signIn"),
                       std::nullopt, QStringLiteral("AUTH_OK"));
    }
    QApplication::clipboard()->clear();
    DiagnosticsPage page(container, noAssets);
    const auto lines = page.findChildren<QLabel *>(QStringLiteral("auth-event"));
    ASSERT_EQ(lines.size(), 10);
    EXPECT_TRUE(lines.first()->text().startsWith(QStringLiteral("2023-11-14T22:13:44")));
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
    EXPECT_FALSE(container.exists(voiceRuntimeProvider.handle()));
    EXPECT_FALSE(container.exists(screenShareDiagnosticsProvider.handle()));
    EXPECT_FALSE(container.exists(apiClientProvider.handle()));
}

TEST_F(DiagnosticsPageTest, VoiceEntryAppearsOnceTheApiClientExistsAndACopyRunsOnce)
{
    (void)container.read(apiClientProvider.handle());
    DiagnosticsPage page(container, noAssets);
    auto first = page.copyDiagnostics();
    awaitResult(page.copyDiagnostics()); // returns at once or joins nothing
    awaitResult(std::move(first));
    const Json root = Json::parse(QApplication::clipboard()->text().toStdString());
    EXPECT_EQ(root["voiceEntry"], Json::array());
}

} // namespace
