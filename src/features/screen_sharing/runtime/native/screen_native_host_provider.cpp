/*
 * Builds the native host from the REST client's lease clock, a new agent and the shared scheduler,
 * and ties its shutdown to disposal of the provider.
 */
#include "features/screen_sharing/runtime/native/screen_native_host_provider.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/screen_share_agent/windows_screen_share_agent.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "features/screen_sharing/screen_share_providers.h"

#include <QStandardPaths>

const providers::Provider<std::shared_ptr<ScreenNativeHost>> screenNativeHostProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ScreenNativeHost> {
        auto api = ref.watch<std::shared_ptr<ScreenShareApi>>(screenShareApiProvider);
        auto scheduler = ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
        // The data folder goes in as a function, so its path is looked up when the host calls it.
        auto host = ScreenNativeHost::create(
            {api->leaseClock(), createScreenShareAgent(scheduler), scheduler,
             [] { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }});
        // The dispose callback cannot await, so the close runs as a spawned task.
        ref.onDispose([host] { async::spawn(host->close()); });
        return host;
    },
    {.name = "screenNativeHost"}};
