#pragma once

#include "core/diagnostics/auth_diagnostics.h"
#include "base/providers/provider.h"

#include <memory>

// One AuthDiagnostics for the whole run; it stays alive when nothing watches it. Writers take it
// with watch() (its events do not rebuild them); the diagnostics page uses watchChanges().
inline const providers::Provider<std::shared_ptr<AuthDiagnostics>> authDiagnosticsProvider =
    providers::Provider<std::shared_ptr<AuthDiagnostics>>::notifying(
        [](providers::Ref &) { return std::make_shared<AuthDiagnostics>(); }, &AuthDiagnostics::changed,
        {.name = "authDiagnostics"});
