#pragma once

#include "core/config/app_config_provider.h"
#include "core/diagnostics/client_diagnostics.h"
#include "base/providers/provider_container.h"

// Computed from the build configuration; rebuilt only if that object is replaced.
inline const providers::Provider<ClientDiagnostics> clientDiagnosticsProvider{
    [](providers::Ref &ref) { return ClientDiagnostics::fromConfig(ref.watch(appConfigProvider.handle())); },
    {.name = "clientDiagnostics"}};
