#include "features/diagnostics/diagnostics_export_builder.h"

#include "core/diagnostics/client_diagnostics_provider.h"
#include "core/monitoring/island_runtime_health_controller_provider.h"
#include "core/network/api_client_provider.h"
#include "features/diagnostics/scene_qa_diagnostic_export.h"
#include "features/diagnostics/screen_share_diagnostics.h"
#include "features/diagnostics/voice_runtime.h"

#include <QDebug>

QCoro::Task<std::optional<QString>> buildDiagnosticsExport(providers::ProviderContainer &container,
                                                           DiagnosticsAssetLoader assets,
                                                           std::function<bool()> stillShown)
{
    std::optional<bool> degraded;
    std::optional<IslandRuntimeDegradationReason> reason;
    if (auto *health = container.readIfExists(islandRuntimeHealthControllerProvider.handle()); health && *health) {
        degraded = (*health)->isDegraded();
        reason = (*health)->degradationReason();
    }
    const ClientDiagnostics client = container.read(clientDiagnosticsProvider.handle());
    const BundledSceneIdentity identity = co_await loadBundledSceneIdentity(std::move(assets));
    if (!stillShown()) {
        co_return std::nullopt;
    }

    Json root = Json::parse(buildSceneQaDiagnosticExport(identity, client, degraded, reason).toStdString());
    if (auto *api = container.readIfExists(apiClientProvider.handle()); api && *api) {
        Json entries = Json::array();
        for (const Json &entry : (*api)->voiceEntryDiagnostics()) {
            entries.push_back(entry);
        }
        root["voiceEntry"] = std::move(entries);
    }
    if (auto *voice = container.readIfExists(voiceRuntimeProvider.handle()); voice && *voice) {
        Json attempts = Json::array();
        for (const Json &attempt : (*voice)->connectionDiagnostics()) {
            attempts.push_back(attempt);
        }
        root["voiceRuntime"] = std::move(attempts);
    }
    if (auto *share = container.readIfExists(screenShareDiagnosticsProvider.handle()); share && *share) {
        const std::shared_ptr<ScreenShareDiagnostics> diagnostics = *share;
        co_await diagnostics->refresh();
        if (!stillShown()) {
            co_return std::nullopt;
        }
        if (!diagnostics->isEmpty()) {
            root["screenSharing"] = diagnostics->toSafeMap();
        }
    }

    const std::string text = root.dump(2);
    // The page's additions must fit the same cap as the base export.
    requireDiagnosticExportSize(text);
    for (const char *key : {"voiceEntry", "voiceRuntime"}) {
        if (!root.contains(key)) {
            continue;
        }
        const char *prefix = std::string_view(key) == "voiceEntry" ? "VANT_VOICE_ENTRY " : "VANT_VOICE_RUNTIME ";
        for (const Json &entry : root[key]) {
            qDebug().noquote() << QString::fromLatin1(prefix) + QString::fromStdString(entry.dump());
        }
    }
    co_return QString::fromStdString(text);
}
