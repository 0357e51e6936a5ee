#pragma once

#include "features/island_scene_model/domain/scene_bundle.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>

class SceneWorldEditRepository;

namespace providers {
class ProviderContainer;
}

// Everything world editing of one island needs, as the island scene view hands it to the scene
// shell: the edit repository, a reader of the island's current scene bundle and a forced refresh
// that requires a scene version. Immutable. Usable only when enabled with all three present.
class SceneWorldEditBindings {
public:
    using BundleReader = std::function<SceneBundlePtr()>;
    using Reconcile = std::function<QCoro::Task<bool>(std::int64_t minimumSceneVersion)>;

    // The disabled bindings (one shared value) when `enabled` is false; otherwise the repository
    // read once from the container, and callbacks that reach the island's scene controller when
    // they are called (not when resolved).
    [[nodiscard]] static std::shared_ptr<const SceneWorldEditBindings> resolve(bool enabled, const QString &islandId,
                                                                               providers::ProviderContainer &container);

    [[nodiscard]] bool enabled() const { return _enabled; }
    [[nodiscard]] const std::shared_ptr<SceneWorldEditRepository> &repository() const { return _repository; }
    [[nodiscard]] const BundleReader &bundleReader() const { return _bundleReader; }
    [[nodiscard]] const Reconcile &reconcile() const { return _reconcile; }
    [[nodiscard]] bool usable() const { return _enabled && _repository && _bundleReader && _reconcile; }

    SceneWorldEditBindings(bool enabled, std::shared_ptr<SceneWorldEditRepository> repository,
                           BundleReader bundleReader, Reconcile reconcile);

private:
    bool _enabled;
    std::shared_ptr<SceneWorldEditRepository> _repository;
    BundleReader _bundleReader;
    Reconcile _reconcile;
};
