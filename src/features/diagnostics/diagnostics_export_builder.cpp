/*
 * Builds the export as one JSON object: the base export comes back as text, is parsed again, and
 * gets a further key for the optional parts that exist. Runtime health is read before the first
 * wait and the other parts after it, so they show the state once the asset has loaded. Both waits
 * are followed by a `stillShown` check. The size check runs on the final text, before the debug
 * lines are written.
 */
#include "features/diagnostics/diagnostics_export_builder.h"

#include "core/monitoring/island_runtime_health_controller.h"
#include "core/network/vantrel_api_client.h"
#include "features/diagnostics/scene_qa_diagnostic_export.h"
#include "features/diagnostics/screen_share_diagnostics.h"
#include "core/livekit/voice_runtime_provider.h"

#include <QDebug>

QCoro::Task<std::optional<QString>> buildDiagnosticsExport(DiagnosticsSources sources,
                                                           std::function<bool()> stillShown)
{
    // Both stay empty without a health controller, which keeps "not running" distinct from
    // "running and not degraded".
    std::optional<bool> degraded;
    std::optional<IslandRuntimeDegradationReason> reason;
    if (const auto health = sources.existingRuntimeHealth()) {
        degraded = health->isDegraded();
        reason = health->degradationReason();
    }
    const ClientDiagnostics client = sources.client;
    const BundledSceneIdentity identity = co_await loadBundledSceneIdentity(sources.assets);
    if (!stillShown()) {
        co_return std::nullopt;
    }

    Json root = Json::parse(buildSceneQaDiagnosticExport(identity, client, degraded, reason).toStdString());
    if (const auto api = sources.existingApiClient()) {
        Json entries = Json::array();
        for (const Json &entry : api->voiceEntryDiagnostics()) {
            entries.push_back(entry);
        }
        // An empty list is still written here, while an empty screen-share record is left out
        // below.
        root["voiceEntry"] = std::move(entries);
    }
    if (const auto voice = sources.existingVoiceRuntime()) {
        Json attempts = Json::array();
        for (const Json &attempt : voice->connectionDiagnostics()) {
            attempts.push_back(attempt);
        }
        root["voiceRuntime"] = std::move(attempts);
    }
    if (const std::shared_ptr<ScreenShareDiagnostics> diagnostics = sources.existingScreenShareDiagnostics()) {
        // Awaited first, so that `isEmpty` and `toSafeMap` both read the refreshed record.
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
        // The `string_view` compares characters; comparing the two `const char *` values would
        // compare addresses.
        const char *prefix = std::string_view(key) == "voiceEntry" ? "VANT_VOICE_ENTRY " : "VANT_VOICE_RUNTIME ";
        for (const Json &entry : root[key]) {
            qDebug().noquote() << QString::fromLatin1(prefix) + QString::fromStdString(entry.dump());
        }
    }
    co_return QString::fromStdString(text);
}
