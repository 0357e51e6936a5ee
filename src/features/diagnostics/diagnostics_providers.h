#pragma once

#include "features/diagnostics/diagnostics_sources.h"

namespace providers {
class ProviderContainer;
}

// The sources over the container: the two diagnostics objects (created on first use), and the
// API client, voice runtime, screen-share diagnostics and runtime health only when they exist.
[[nodiscard]] DiagnosticsSources containerDiagnosticsSources(providers::ProviderContainer &container,
                                                             DiagnosticsAssetLoader assets);

// Packaged assets beside the executable, under the paths the export asks for; a path that leaves
// that folder gives none.
[[nodiscard]] DiagnosticsAssetLoader packagedDiagnosticsAssets();
