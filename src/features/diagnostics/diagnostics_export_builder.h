#pragma once

#include "features/diagnostics/diagnostics_sources.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The diagnostics page's export: the scene QA export, then what the running parts of the client
// add (voice-entry timings when the API client exists, voice connection attempts when the voice
// runtime exists, screen-share attempts when that recorder exists and has some). Reads those
// parts only when they already exist. Writes one "VANT_VOICE_ENTRY " / "VANT_VOICE_RUNTIME "
// debug line per entry. `stillShown` is asked after every wait; none means the page went away.
[[nodiscard]] QCoro::Task<std::optional<QString>> buildDiagnosticsExport(DiagnosticsSources sources,
                                                                         std::function<bool()> stillShown);
