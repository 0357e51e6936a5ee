#pragma once

#include "core/diagnostics/client_diagnostics.h"
#include "features/diagnostics/bundled_scene_identity.h"

#include <functional>
#include <memory>

class AuthDiagnostics;
class IslandRuntimeHealthController;
class ScreenShareDiagnostics;
class VantrelApiClient;
class VoiceRuntime;

// What the diagnostics page and its export read. The optional parts of the client are asked for
// each time they are needed and answer none unless they already run; asking never starts them.
struct DiagnosticsSources {
    ClientDiagnostics client;
    std::shared_ptr<AuthDiagnostics> auth;
    std::function<std::shared_ptr<VantrelApiClient>()> existingApiClient;
    std::function<std::shared_ptr<VoiceRuntime>()> existingVoiceRuntime;
    std::function<std::shared_ptr<ScreenShareDiagnostics>()> existingScreenShareDiagnostics;
    std::function<std::shared_ptr<IslandRuntimeHealthController>()> existingRuntimeHealth;
    DiagnosticsAssetLoader assets;
};
