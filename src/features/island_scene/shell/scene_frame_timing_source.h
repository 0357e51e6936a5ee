#pragma once

// SceneFrameTimingSource: the frame timings of the live scene as the runtime health controller
// reads them. Every shell records the total span of each drawn frame (step start to drawn);
// installed as the container's frame-timing source, the health controller watches them.
//
//   providers::ProviderContainer container(scheduler, {sceneFrameTimingSourceOverride()});

#include "base/async/listener_list.h"
#include "base/providers/provider.h"
#include "core/monitoring/frame_timing_source.h"

class SceneFrameTimingSource final : public FrameTimingSource {
public:
    [[nodiscard]] std::function<void()> addFrameTimingsCallback(Callback callback) override;
    void record(qint64 totalSpanUs);

private:
    async::ListenerList<const QList<qint64> &> _callbacks{"scene-frame-timings"};
};

// Makes the container's frame-timing source the scene's own.
[[nodiscard]] providers::ProviderOverride sceneFrameTimingSourceOverride();
