#pragma once

#include "core/diagnostics/client_diagnostics.h"
#include "core/monitoring/island_runtime_health_controller.h"
#include "features/diagnostics/bundled_scene_identity.h"

#include <optional>

inline constexpr qsizetype kDiagnosticExportMaxBytes = 8192;

// The export without the page's additions, as JSON indented by two spaces: "schemaVersion",
// "client", "bundledSceneIdentity", "runtimeObservation". Throws StateError("Diagnostic export
// exceeds its size limit.") above 8192 UTF-8 bytes.
[[nodiscard]] QString buildSceneQaDiagnosticExport(const BundledSceneIdentity &identity,
                                                   const ClientDiagnostics &client, std::optional<bool> degraded,
                                                   std::optional<IslandRuntimeDegradationReason> reason);

// The same size rule for any export text.
void requireDiagnosticExportSize(const std::string &utf8);
