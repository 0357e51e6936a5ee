#pragma once

// Exact construction previews: before anything is written to the service, the page checks where a
// new or changed object would stand on the 64 x 64 grid (its footprint and elevation) and whether
// it fits, and may show a ghost of it. Every preview carries an input sequence, so only the latest
// answer counts: the session sends no number that is not newer than the last it sent, the page's
// older outstanding preview comes back stale, and the coordinator drops answers that are no longer
// current. A commit writes only on a ready and still current preview, and then cancels the page's.
//
//   auto previews = SceneWorldConstructionPreviewCoordinator::create(fenceSource, sessionSource, inputActive);
//   auto receipt = co_await previews->preview([&](const auto &fence, std::int64_t n) { return request(fence, n); });
//   bool written = co_await previews->commit(build, [&](const auto &ready) -> QCoro::Task<bool> { ... });

#include "features/island_scene_model/domain/scene_world/scene_world_placement.h"
#include "features/island_scene_model/world_edit/scene_world_edit_export.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class SceneWorldNativeSession;

struct SceneWorldBusinessPreviewRequest final {
    static constexpr std::int64_t maxInputSequence = 9007199254740991; // 2^53 - 1

    SceneWorldEditExportFence fence;
    std::int64_t inputSequence = 0;     // 1 ... 2^53 - 1
    QString objectKind;                 // 1 ... 64 UTF-16 code units ("HOUSE", a decoration type, "VOICE_ROOM")
    std::optional<QString> objectId;    // 1 ... 128 code units; none for a new object
    SceneWorldObjectTransform transform; // centre in world units (0 ... 64 across the island)

    // {"scope", "inputSequence", "preview": {"mode", "objectId"?, "objectKind", "transform"}};
    // FormatError "Invalid exact preview request." when a bound is broken.
    [[nodiscard]] Json toJson() const;
};

enum class SceneWorldBusinessPreviewState { ready, rejected, stale, cancelled };

struct SceneWorldBusinessPreviewReceipt final {
    SceneWorldEditExportFence fence;
    std::int64_t inputSequence = 0;
    SceneWorldBusinessPreviewState state = SceneWorldBusinessPreviewState::stale;

    [[nodiscard]] static SceneWorldBusinessPreviewReceipt unavailable(SceneWorldEditExportFence fence, std::int64_t n)
    {
        return {std::move(fence), n, SceneWorldBusinessPreviewState::rejected};
    }
    [[nodiscard]] static SceneWorldBusinessPreviewReceipt stale(SceneWorldEditExportFence fence, std::int64_t n)
    {
        return {std::move(fence), n, SceneWorldBusinessPreviewState::stale};
    }
    // The page's receipt for the preview numbered n on `fence`, checked strictly (exact keys, the
    // scope and number of the request, the reason and geometry rules of each state); FormatError
    // at the first violation.
    [[nodiscard]] static SceneWorldBusinessPreviewReceipt parse(const Json &value, const SceneWorldEditExportFence &fence,
                                                                std::int64_t n);
};

// {"islandId", "planRevision" (the expected one), "contentHash", "ownerRevision", "surfaceGeneration"}.
[[nodiscard]] Json sceneWorldBusinessPreviewScopeJson(const SceneWorldEditExportFence &fence);
// "voice-room-basic" for a voice room's screening skin (its geometry is the basic one), else the key.
[[nodiscard]] QString sceneWorldPreviewGeometrySkinKey(const QString &objectKind, const QString &skinKey);

// One per island scene shell; its input sequence only grows, so numbers stay strictly increasing
// across sessions.
class SceneWorldConstructionPreviewCoordinator final
    : public std::enable_shared_from_this<SceneWorldConstructionPreviewCoordinator> {
public:
    using FenceSource = std::function<std::optional<SceneWorldEditExportFence>()>;
    using SessionSource = std::function<std::shared_ptr<SceneWorldNativeSession>()>;
    using Build = std::function<std::optional<SceneWorldBusinessPreviewRequest>(const SceneWorldEditExportFence &,
                                                                                std::int64_t inputSequence)>;
    using Write = std::function<QCoro::Task<bool>(SceneWorldBusinessPreviewReceipt)>;

    static std::shared_ptr<SceneWorldConstructionPreviewCoordinator> create(FenceSource fence, SessionSource session,
                                                                            std::function<bool()> inputActive);

    // None without a fence, while input is inactive, and at once while a commit of this
    // generation runs. Rejected when no session or no request can be had, stale when no longer current.
    QCoro::Task<std::optional<SceneWorldBusinessPreviewReceipt>> preview(Build build);
    // Writes on a ready, current preview only; then cancels the page's preview. False otherwise,
    // and while another commit runs.
    QCoro::Task<bool> commit(Build build, Write write);
    // Ends this generation: earlier previews come back stale, and the page's preview is cancelled.
    QCoro::Task<void> cancel();
    [[nodiscard]] bool isCurrent(const SceneWorldBusinessPreviewReceipt &receipt) const;

    [[nodiscard]] std::int64_t inputSequence() const { return _inputSequence; }

private:
    SceneWorldConstructionPreviewCoordinator(FenceSource fence, SessionSource session, std::function<bool()> inputActive);
    QCoro::Task<std::optional<SceneWorldBusinessPreviewReceipt>> _preview(Build build);

    FenceSource _fenceSource;
    SessionSource _sessionSource;
    std::function<bool()> _inputActive;
    std::int64_t _inputSequence = 0;
    std::int64_t _generation = 0;
    std::optional<std::int64_t> _commitGeneration;
    std::optional<SceneWorldEditExportFence> _lastFence;
    std::weak_ptr<SceneWorldNativeSession> _lastSession;
};
