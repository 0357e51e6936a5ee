#pragma once

#include "base/providers/provider_container.h"
#include "features/diagnostics/bundled_scene_identity.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The diagnostics page's export: the scene QA export, then what the running parts of the client
// add (voice-entry timings when the API client exists, voice connection attempts when the voice
// runtime exists, screen-share attempts when that recorder exists and has some). Reads those
// shared objects only when they already exist. Writes one "VANT_VOICE_ENTRY " / "VANT_VOICE_RUNTIME "
// debug line per entry. `stillShown` is asked after every wait; none means the page went away.
[[nodiscard]] QCoro::Task<std::optional<QString>> buildDiagnosticsExport(providers::ProviderContainer &container,
                                                                         DiagnosticsAssetLoader assets,
                                                                         std::function<bool()> stillShown);
