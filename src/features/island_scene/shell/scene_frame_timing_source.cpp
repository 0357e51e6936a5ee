/*
 * Passes each recorded frame span to the registered callbacks, and builds the provider override
 * that installs this source.
 */
#include "features/island_scene/shell/scene_frame_timing_source.h"

#include "core/monitoring/island_runtime_health_controller_provider.h"

std::function<void()> SceneFrameTimingSource::addFrameTimingsCallback(Callback callback)
{
    // Shared so that every copy of the returned function cancels the same subscription.
    auto subscription = std::make_shared<async::Subscription>(_callbacks.add(std::move(callback)));
    return [subscription] { subscription->cancel(); };
}

void SceneFrameTimingSource::record(qint64 totalSpanUs)
{
    // Callbacks take a list, so one span of 16000 arrives as {16000}.
    _callbacks.notify(QList<qint64>{totalSpanUs});
}

providers::ProviderOverride sceneFrameTimingSourceOverride()
{
    return frameTimingSourceProvider.overrideWith(
        [](providers::Ref &) -> std::shared_ptr<FrameTimingSource> { return std::make_shared<SceneFrameTimingSource>(); });
}
