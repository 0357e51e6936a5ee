#pragma once

// What the island scene shell holds of a mounted scene-world page session, and the diagnostics
// and release receipts it reads.

#include "features/island_scene/scene_world/host/scene_world_host_identity.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The page's diagnostics as a snapshot.
struct SceneWorldCssViewport final {
    double width = 0;
    double height = 0;
    double devicePixelRatio = 0;
    bool operator==(const SceneWorldCssViewport &) const = default;
};

struct SceneWorldDiagnostics final {
    std::optional<SceneWorldCssViewport> cssViewport;
    std::optional<SceneWorldHostRequest> loadRequest;
    QString assetReadiness = QStringLiteral("loading");
    QString contextState = QStringLiteral("initializing");
    int requestCount = 0;
    int renderCount = 0;
    int drawCalls = 0;
    int dirtyChunkCount = 0;
    int instanceCount = 0;
    std::int64_t surfaceGeneration = 0;
    bool hasPlacementGhost = false;
    QString actualBuildingVisualRevision = QStringLiteral("legacy");
    std::optional<QString> buildingVisualFallback;
};

// The outcome of a release; confirmed when both flags hold (both carry whether the native view
// was confirmed released).
struct SceneWorldDisposeReceipt final {
    std::optional<SceneWorldHostRequest> request;
    bool detached = false;
    bool resourcesReleased = false;
    [[nodiscard]] bool confirmed() const { return detached && resourcesReleased; }
};

class SceneWorldSurfaceController {
public:
    virtual ~SceneWorldSurfaceController() = default;
    [[nodiscard]] virtual const SceneWorldHostIdentity &identity() const = 0;
    [[nodiscard]] virtual bool isAttached() const = 0;
    [[nodiscard]] virtual bool isFailed() const = 0;
    [[nodiscard]] virtual std::optional<SceneWorldDiagnostics> diagnostics() const = 0;
    // Releases the page session; callers during one release share it, a confirmed release is kept
    // and answered again, an unconfirmed one is forgotten so the next call tries again.
    virtual QCoro::Task<SceneWorldDisposeReceipt> disposeSurface() = 0;
};
