#pragma once

#include "base/providers/provider_container.h"
#include "shared/json/json.h"

#include <qcoro/qcorotask.h>

#include <memory>

// What the diagnostics page reads of the recent screen-share attempts. The screen-sharing
// subsystem provides the real recorder behind this interface.
class ScreenShareDiagnostics {
public:
    virtual ~ScreenShareDiagnostics() = default;
    [[nodiscard]] virtual bool isEmpty() const = 0;
    // Reads the attached runtime's peers and renderers again; completes at once without one.
    [[nodiscard]] virtual QCoro::Task<void> refresh() = 0;
    // {"schemaVersion": 1, "attempts": [...]}, built from copies; never fails.
    [[nodiscard]] virtual Json toSafeMap() const = 0;
};

// Kept when unwatched; the diagnostics page only reads it when it already exists.
inline const providers::Provider<std::shared_ptr<ScreenShareDiagnostics>> screenShareDiagnosticsProvider{
    [](providers::Ref &) { return std::shared_ptr<ScreenShareDiagnostics>(); }, {.name = "screenShareDiagnostics"}};
