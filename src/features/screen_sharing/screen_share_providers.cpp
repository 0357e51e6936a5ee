#include "features/screen_sharing/screen_share_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "features/screen_sharing/data/screen_share_api.h"

const providers::Provider<std::shared_ptr<ScreenShareApi>> screenShareApiProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ScreenShareApi> {
        auto api = ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
        auto credentials = ref.read<std::shared_ptr<SessionRuntime>>(sessionRuntimeProvider);
        auto scheduler = ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
        return std::make_shared<HttpScreenShareApi>(std::move(api), std::move(credentials),
                                                    ScreenLeaseClock::create(schedulerLeaseTimeSource(scheduler)));
    },
    {.name = "screenShareApi"}};
