/*
 * Connects the diagnostics feature to the provider container and to the files beside the
 * executable. The client and auth objects are read as soon as the sources are made; the four
 * optional parts become functions that look in the container again on each call.
 */
#include "features/diagnostics/diagnostics_providers.h"

#include "base/providers/provider_container.h"
#include "core/diagnostics/auth_diagnostics_provider.h"
#include "core/diagnostics/client_diagnostics_provider.h"
#include "core/monitoring/island_runtime_health_controller_provider.h"
#include "core/network/api_client_provider.h"
#include "features/diagnostics/screen_share_diagnostics.h"
#include "core/livekit/voice_runtime_provider.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

template <typename T>
std::function<std::shared_ptr<T>()> existing(providers::ProviderContainer &container,
                                             const providers::ProviderHandle<std::shared_ptr<T>> &provider)
{
    // The container is captured by reference and must outlive the returned function; the handle is
    // a copy. No entry and a stored null pointer both come out as null, so callers need one check.
    return [&container, provider]() -> std::shared_ptr<T> {
        auto *value = container.readIfExists(provider);
        return value ? *value : nullptr;
    };
}

} // namespace

DiagnosticsSources containerDiagnosticsSources(providers::ProviderContainer &container, DiagnosticsAssetLoader assets)
{
    return DiagnosticsSources{
        .client = container.read(clientDiagnosticsProvider.handle()),
        .auth = container.read(authDiagnosticsProvider.handle()),
        .existingApiClient = existing(container, apiClientProvider.handle()),
        .existingVoiceRuntime = existing(container, voiceRuntimeProvider.handle()),
        .existingScreenShareDiagnostics = existing(container, screenShareDiagnosticsProvider.handle()),
        .existingRuntimeHealth = existing(container, islandRuntimeHealthControllerProvider.handle()),
        .assets = std::move(assets),
    };
}

DiagnosticsAssetLoader packagedDiagnosticsAssets()
{
    return [](const QString &path) -> std::optional<QByteArray> {
        // `filePath` returns an absolute path unchanged, so the folder would not apply to it. Two
        // adjacent dots are refused anywhere, even in "a..b.json".
        if (path.contains(QStringLiteral("..")) || QDir::isAbsolutePath(path)) {
            return std::nullopt;
        }
        QFile file(QDir(QCoreApplication::applicationDirPath()).filePath(path));
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        // An empty file gives empty bytes, not none.
        return file.readAll();
    };
}
