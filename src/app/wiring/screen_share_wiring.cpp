/*
 * Overrides one provider with a function that fetches another provider's store; the lambda's
 * explicit return type converts it to the ScreenShareDiagnostics pointer that readers expect.
 */
#include "app/wiring/screen_share_wiring.h"

#include "base/providers/provider_container.h"
#include "features/diagnostics/screen_share_diagnostics.h"
#include "features/screen_sharing/controllers/screen_share_diagnostics_store.h"
#include "features/screen_sharing/screen_share_controller_providers.h"

providers::ProviderOverride screenShareDiagnosticsWiring()
{
    return screenShareDiagnosticsProvider.overrideWith([](providers::Ref &ref) -> std::shared_ptr<ScreenShareDiagnostics> {
        return ref.watch(screenShareDiagnosticsStoreProvider.handle());
    });
}
