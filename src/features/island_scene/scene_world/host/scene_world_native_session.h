#pragma once

// SceneWorldNativeSession: the client's session with one renderer page. It attaches once the page
// is ready (the load with the projection, catalog, asset URLs and screening room ids; attached
// only on first content), keeps the page told of the client's viewport (one viewport command in
// flight, of those waiting only the latest), keeps the page's diagnostics, fails at most once
// with one code (which starts its release), and releases the page and then the native view in a
// confirmed order. Everything it sends goes through its transport and is fenced by its protocol.
//
//   auto session = SceneWorldNativeSession::create(scheduler, identity, callbacks, projection, ids);
//   co_await session->attach(transport, catalog, assetUrls);
//   session->updateViewport(viewport);
//   SceneWorldDisposeReceipt receipt = co_await session->disposeSurface();

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection_mode.h"
#include "features/island_scene/scene_world/host/scene_world_construction_preview.h"
#include "features/island_scene/scene_world/host/scene_world_edit_commands.h"
#include "features/island_scene/scene_world/host/scene_world_host_identity.h"
#include "features/island_scene/scene_world/host/scene_world_page_events.h"
#include "features/island_scene/scene_world/host/scene_world_point_projection.h"
#include "features/island_scene/scene_world/host/scene_world_pointer_input.h"
#include "features/island_scene/scene_world/host/scene_world_projection_transition.h"
#include "features/island_scene/scene_world/host/scene_world_publication.h"
#include "features/island_scene/scene_world/host/scene_world_surface_controller.h"
#include "shared/json/json_fwd.h"

#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class SceneWorldHostProtocol;
class SceneWorldNativeTransport;

struct SceneWorldNativeAuthoringCapability final {
    bool projectionTransitions = false;
    bool terrainPreviewRetry = false;
    [[nodiscard]] static SceneWorldNativeAuthoringCapability decode(const Json *value);
};

class SceneWorldNativeSession final : public QObject,
                                      public SceneWorldSurfaceController,
                                      public std::enable_shared_from_this<SceneWorldNativeSession> {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void(const QString &code)> onFailure;
        std::function<void(const SceneWorldDiagnostics &)> onReady;
        std::function<void(const SceneWorldSemanticEvent &)> onEvent;
        // The surface's native release: true when the native web view was confirmed released.
        std::function<QCoro::Task<bool>()> onRetire;
    };
    static constexpr std::chrono::milliseconds loadTimeout{15000};

    static std::shared_ptr<SceneWorldNativeSession> create(async::Scheduler &scheduler, SceneWorldHostIdentity identity,
                                                           Callbacks callbacks, std::shared_ptr<const Json> projection,
                                                           QStringList screeningRoomIds);
    ~SceneWorldNativeSession() override;

    QCoro::Task<void> attach(std::shared_ptr<SceneWorldNativeTransport> transport, std::shared_ptr<const Json> catalog,
                             std::shared_ptr<const Json> assetUrls);
    void updateViewport(const Json &viewport);
    void updateScreeningRoomIds(QStringList ids);
    void fail(const QString &code);
    QCoro::Task<void> refreshAuthoringCapability();
    // The page's "event" and "publication" messages.
    void receiveMessage(const Json &message);

    // Input and picking. Page coordinates count only while anchors are available: otherwise input
    // is not sent (an ended pointer still cancels the page's gesture) and picks are stale.
    // Cancels the page's gesture; unless input is blocked, every input command in flight goes stale.
    QCoro::Task<SceneWorldCommandReceipt> cancelInput();
    // Completed with true once the page took it; FormatError "SCENE_POINTER_INVALID" before
    // anything is sent for an invalid input.
    QCoro::Task<SceneWorldCommandReceipt> dispatchPointerInput(SceneWorldPointerInput input);
    // What lies under a point in normalised device coordinates; stale when the view changed meanwhile.
    QCoro::Task<SceneWorldPickReceipt> raycastAtNdc(double x, double y);
    // Where the batch's anchors are on the surface (logical pixels).
    QCoro::Task<SceneWorldPointReceipt> projectPoints(SceneWorldPointBatch batch);
    // The page's actual viewport (else the one its diagnostics report), and page pixels to the
    // surface's: the viewport last sent (else the queued one) over the actual one.
    [[nodiscard]] Json coordinateViewport() const;
    [[nodiscard]] SceneWorldPixelScale nativePixelScale() const;

    // SceneWorldSurfaceController.
    [[nodiscard]] const SceneWorldHostIdentity &identity() const override { return _identity; }
    [[nodiscard]] bool isAttached() const override { return _attached; }
    [[nodiscard]] bool isFailed() const override { return _failed; }
    [[nodiscard]] std::optional<SceneWorldDiagnostics> diagnostics() const override;
    QCoro::Task<SceneWorldDisposeReceipt> disposeSurface() override;

    [[nodiscard]] bool isMounted() const { return _mounted; }
    [[nodiscard]] bool anchorsAvailable() const;
    [[nodiscard]] bool coordinatesStable() const;
    [[nodiscard]] int revision() const { return _revision; }
    [[nodiscard]] std::optional<SceneWorldNativeAuthoringCapability> authoringCapability() const;
    [[nodiscard]] const QStringList &screeningRoomIds() const { return _screeningRoomIds; }
    [[nodiscard]] const std::shared_ptr<SceneWorldHostProtocol> &commands();
    // The requests the page's viewport commands carried, for what tests look at.
    [[nodiscard]] int viewportCommandsSent() const { return _viewportCommands; }
    [[nodiscard]] const Json &diagnosticsMap() const;
    // The aspect test between the requested and the page's actual viewport.
    [[nodiscard]] static bool coordinateAspectMatches(const Json *sent, const Json *actual);

    // World editing (scene_world_edit_commands.cpp). Each answers a receipt of a flag: `stale`
    // when the fence's identity is not the session's, `completed` with false and nothing sent
    // when the fence is not accepted (a publication pending, the session failed or released).
    QCoro::Task<SceneWorldCommandReceipt> setEditingActive(bool active, SceneWorldEditExportFence fence);
    QCoro::Task<SceneWorldCommandReceipt> discardEdit(SceneWorldEditExportFence fence);
    QCoro::Task<SceneWorldCommandReceipt> undoEdit(SceneWorldEditExportFence fence);
    QCoro::Task<SceneWorldCommandReceipt> beginTerrainStroke(SceneWorldTerrainStroke stroke, SceneWorldEditExportFence fence);
    QCoro::Task<SceneWorldCommandReceipt> updateTerrainStroke(SceneWorldEditExportFence fence, int x, int z);
    QCoro::Task<SceneWorldCommandReceipt> endTerrainStroke(SceneWorldEditExportFence fence);
    // Moves the preview of a placed object to cell (x, z) facing "NORTH", "EAST", "SOUTH" or "WEST".
    QCoro::Task<SceneWorldCommandReceipt> previewPlacementMove(SceneWorldEditExportFence fence, QString objectId, int x,
                                                               int z, QString facing);
    // Tells the page that its preview was committed as that plan revision.
    QCoro::Task<SceneWorldCommandReceipt> acknowledgeCommittedPlan(QString contentHash, SceneWorldEditExportFence fence,
                                                                   std::int64_t planRevision);
    // The page's edit preview; FormatError "SCENE_NATIVE_EXPORT_STALE" (fence not accepted, nothing
    // sent) or "SCENE_NATIVE_EXPORT_UNAVAILABLE" (no export that decodes against a still accepted fence).
    // An export that timed out or was made stale while the fence still holds is asked for once more.
    QCoro::Task<SceneWorldEditExport> exportEditPreview(SceneWorldEditExportFence fence);
    [[nodiscard]] bool supportsTerrainPreviewRetry() const;
    QCoro::Task<SceneWorldCommandReceipt> retryTerrainPreview(SceneWorldEditExportFence fence);
    // Whether the session accepts the fence: mounted, not failed, no publication pending, and the
    // fence's identity is the session's.
    [[nodiscard]] bool acceptsFence(const SceneWorldEditExportFence &fence) const;

    // Projection transitions (scene_world_projection_transition.cpp). switchProjection fails with
    // FormatError "SCENE_NATIVE_TRANSITION_STALE" (nothing sent), "..._UNCONFIRMED" or "..._RECEIPT";
    // input stays blocked until a switch converges or a cancel is accepted.
    QCoro::Task<SceneWorldProjectionSwapReceipt> switchProjection(SceneWorldProjectionTransitionFence fence,
                                                                  SceneWorldProjectionMode mode,
                                                                  std::shared_ptr<const Json> projection);
    QCoro::Task<SceneWorldCommandReceipt> cancelProjectionTransition(SceneWorldProjectionTransitionFence fence);

    // Publication of a newer island version in place (scene_world_publication.cpp).
    // StateError "SCENE_NATIVE_PUBLICATION_CLEANUP_PENDING" or "SCENE_NATIVE_PUBLICATION_UNAVAILABLE".
    SceneWorldPublicationRequestPtr preparePublication(const SceneWorldHostIdentity &target);
    // The request must be the one the last preparePublication gave; FormatError
    // "SCENE_NATIVE_PUBLICATION_IDENTITY" when it, its target or the projection does not fit.
    // `callback` hears every later receipt of this publication too.
    QCoro::Task<SceneWorldPublicationReceipt> publish(SceneWorldPublicationCallback callback,
                                                      std::shared_ptr<const Json> projection,
                                                      SceneWorldPublicationRequestPtr request, QStringList screeningRoomIds);
    // None unless `request` is the pending publication.
    QCoro::Task<std::optional<SceneWorldPublicationReceipt>> reconcilePublication(SceneWorldPublicationRequestPtr request);
    QCoro::Task<std::optional<SceneWorldPublicationReceipt>> cancelPublication(SceneWorldPublicationRequestPtr request);
    [[nodiscard]] std::optional<SceneWorldPublicationReceipt> publicationReceipt() const;

    // Exact construction previews (scene_world_construction_preview.cpp); never none.
    QCoro::Task<SceneWorldBusinessPreviewReceipt> previewBusinessTransform(SceneWorldBusinessPreviewRequest request);
    QCoro::Task<SceneWorldBusinessPreviewReceipt> cancelBusinessTransformPreview(SceneWorldEditExportFence fence,
                                                                                 std::int64_t inputSequence);

    [[nodiscard]] bool inputBlocked() const { return _inputBlocked; }
    [[nodiscard]] bool publicationPending() const { return _publicationPending; }
    [[nodiscard]] bool publicationResourcesRetained() const { return _publicationResourcesRetained; }
    [[nodiscard]] bool transitionResourcesRetained() const { return _transitionResourcesRetained; }
    [[nodiscard]] std::int64_t transitionGeneration() const { return _transitionGeneration; }
    [[nodiscard]] const std::shared_ptr<const Json> &projection() const { return _projection; }
    [[nodiscard]] const std::shared_ptr<const Json> &displayedProjection() const { return _displayedProjection; }
    [[nodiscard]] bool showingCurrentProjection() const { return _showingCurrentProjection; }

Q_SIGNALS:
    void revisionChanged(int revision);

private:
    SceneWorldNativeSession(async::Scheduler &scheduler, SceneWorldHostIdentity identity, Callbacks callbacks,
                            std::shared_ptr<const Json> projection, QStringList screeningRoomIds);
    void _bump();
    void _setDiagnostics(const Json &value);
    [[nodiscard]] Json _composeViewport() const;
    void _queueViewport(const Json &viewport, bool force);
    void _flushViewport();
    QCoro::Task<void> _drainViewport();
    void _resendViewport();
    QCoro::Task<void> _readAuthoringCapability();
    void _receiveEvent(const Json &event);
    // A fenced command whose reply counts only if `stillCurrent` holds after it.
    QCoro::Task<SceneWorldCommandReceipt> _viewCommand(SceneWorldHostOperation operation, QString wire, Json payload,
                                                      std::function<void(const Json &reply)> decode,
                                                      std::optional<int> madeForRevision);
    QCoro::Task<SceneWorldDisposeReceipt> _releaseSurface();

    // Command helpers: the page call under the session identity (StateError
    // "SCENE_NATIVE_UNAVAILABLE" unless mounted, not failed and attached to a transport); a fenced
    // command whose reply `decode` turns into the receipt's value (a throwing decode makes it
    // `unavailable`); one whose value is whether the page answered exactly true; an edit command
    // fenced by its export fence (and sent only while terrain preview retry is offered, with
    // `needsRetry`).
    using Decode = std::function<Json(const Json &)>;
    QCoro::Task<Json> _call(QString wireName, Json payload);
    QCoro::Task<SceneWorldCommandReceipt> _command(SceneWorldHostOperation operation, QString wireName, Json payload,
                                                   Decode decode);
    QCoro::Task<SceneWorldCommandReceipt> _bool(SceneWorldHostOperation operation, QString wireName, Json payload);
    QCoro::Task<SceneWorldCommandReceipt> _edit(SceneWorldEditExportFence fence, SceneWorldHostOperation operation,
                                                QString wireName, Json payload, bool needsRetry = false);
    [[nodiscard]] bool _acceptTransition(const SceneWorldProjectionTransitionFence &fence) const;
    void _observePublication(const Json &message);
    QCoro::Task<std::optional<SceneWorldPublicationReceipt>> _reconcile(SceneWorldPublicationRequestPtr request,
                                                                        bool cancel);
    QCoro::Task<SceneWorldBusinessPreviewReceipt> _preview(SceneWorldEditExportFence fence, std::int64_t inputSequence,
                                                           Json payload, bool cancel);

    async::Scheduler *_scheduler;
    SceneWorldHostIdentity _identity;
    Callbacks _callbacks;
    std::shared_ptr<const Json> _projection;
    QStringList _screeningRoomIds;
    std::shared_ptr<SceneWorldNativeTransport> _transport;
    std::shared_ptr<SceneWorldHostProtocol> _commands;
    bool _mounted = true;
    bool _failed = false;
    bool _attached = false;
    bool _awaitingView = false;
    std::shared_ptr<const Json> _displayedProjection;
    bool _showingCurrentProjection = true;
    bool _inputBlocked = false;
    bool _publicationPending = false;
    bool _publicationResourcesRetained = false;
    bool _transitionResourcesRetained = false;
    std::int64_t _transitionGeneration = 0;
    std::int64_t _inputSequence = 0;
    // Publication: the request prepared and not yet published, and the pending one with what it
    // carries and its latest receipt.
    SceneWorldPublicationRequestPtr _preparedPublication;
    SceneWorldPublicationRequestPtr _pendingPublication;
    std::shared_ptr<const Json> _pendingProjection;
    QStringList _pendingScreeningRoomIds;
    std::optional<SceneWorldPublicationReceipt> _publicationReceipt;
    SceneWorldPublicationCallback _publicationCallback;
    std::optional<SceneWorldNativeAuthoringCapability> _authoringCapability;
    std::optional<async::SharedFuture<void>> _capabilityRead;
    std::unique_ptr<Json> _diagnostics;
    std::optional<SceneWorldHostRequest> _loadRequest;
    std::unique_ptr<Json> _requestedViewport;
    std::unique_ptr<Json> _queuedViewport;
    std::unique_ptr<Json> _sentViewport;
    std::unique_ptr<Json> _actualViewport;
    std::unique_ptr<Json> _reportedViewport;
    int _reportedViewportCount = 0;
    std::optional<async::SharedFuture<void>> _viewportDrain;
    int _viewportCommands = 0;
    int _revision = 0;
    // Release.
    std::optional<async::SharedFuture<SceneWorldDisposeReceipt>> _releasing;
    std::optional<SceneWorldHostRequest> _releaseRequest;
    bool _pageDetached = false;
    bool _nativeReleased = false;
};
