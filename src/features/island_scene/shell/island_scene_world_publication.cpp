// The shell's publication of newer island versions into the mounted scene world: offer, the
// one-at-a-time drain, the resolution of each attempt, the cleanup watch with its bounded
// reconcile retries, and the scene model every other part of the shell reads.

#include "features/island_scene/shell/island_scene_world_publication.h"

#include "base/async/outcome.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/render/scene_publication_snapshot.h"
#include "features/island_scene/shell/island_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/island_scene_world_authoring.h"
#include "features/island_scene/shell/island_scene_world_editing.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "shared/errors/state_error.h"

using Disposition = SceneWorldPublicationDisposition;
using Cleanup = SceneWorldPublicationCleanup;

namespace {

// Each notice text also identifies its state: offer() compares the current notice with kMismatch,
// so these strings must stay distinct from one another.
const QString kUnavailableVersion = QStringLiteral("新版本暂不可用，已保留上一完整版本");
const QString kMismatch = QStringLiteral("发布版本不一致，已保留上一完整版本");
const QString kClosePreviewFirst = QStringLiteral("请先关闭预览后重试岛屿更新");
const QString kPrepareFailed = QStringLiteral("无法准备岛屿更新，请重试");
const QString kRequestMismatch = QStringLiteral("岛屿更新请求不匹配，请重试");
const QString kPublishFailed = QStringLiteral("正在确认岛屿版本，请重试");
const QString kUndetermined = QStringLiteral("无法确认岛屿版本，请重试");
const QString kStillUndetermined = QStringLiteral("仍无法确认岛屿版本，请重试");
const QString kCanceled = QStringLiteral("新版本验证失败，已保留上一完整版本");
const QString kResourcesPending = QStringLiteral("岛屿版本已确认，场景资源尚未恢复");

// Keeps the order of model.voiceRooms and returns an empty list when no room uses that asset key.
// The result goes to the page along with the projection of the same model.
QStringList screeningRoomIdsOf(const IslandSceneViewModel &model)
{
    QStringList ids;
    for (const IslandSceneVoiceRoom &room : model.voiceRooms) {
        if (room.assetKey == QLatin1String("voice-room-screening")) {
            ids.append(room.id);
        }
    }
    return ids;
}

// The host identity with the island version of `model` (owner, revision and generation kept).
SceneWorldHostIdentity targetFor(SceneWorldHostIdentity identity, const IslandSceneViewModel &model)
{
    // The projection is dereferenced without a test, so the model must have one. offer() meets
    // this by turning away models without a scene world before they can become _pending.
    const SceneWorldProjection &projection = *model.sceneWorld;
    identity.islandId = model.islandId;
    identity.sceneVersion = model.sceneVersion;
    identity.planRevision = projection.planRevision();
    identity.contentHash = projection.contentHash();
    // The identity arrives as a copy of the current host's. Writing nullopt here stops the surface
    // hash of the replaced version from staying in the target when the new one has no visual
    // surface.
    identity.surfaceContentHash = projection.visualSurface() ? std::optional<QString>(projection.visualSurface()->contentHash)
                                                             : std::nullopt;
    return identity;
}

// Asks the page about a publication (or to back out of it) and resolves with its answer. A
// function of its own: the actions that call it may be dropped while it waits.
QCoro::Task<void> askPage(std::weak_ptr<IslandSceneShellSession> weak, std::shared_ptr<SceneWorldNativeSession> session,
                          SceneWorldPublicationRequestPtr request, bool cancel,
                          std::function<void(const SceneWorldPublicationReceipt &)> resolver)
{
    // Session, request and resolver are by-value parameters, so they live in the coroutine's own
    // frame until the answer arrives, even if _observeCleanup() clears the action that started it.
    auto asking = cancel ? session->cancelPublication(request) : session->reconcilePublication(request);
    const std::optional<SceneWorldPublicationReceipt> receipt = co_await std::move(asking);
    // No answer changes nothing: the attempt stays open and a later retry can ask again. The
    // resolver locks the shell itself, so here the lock is just a test.
    if (receipt && weak.lock()) {
        resolver(*receipt);
    }
}

} // namespace

bool IslandSceneWorldPublication::_inTree() const
{
    return !_shell._disposed && _shell._isCurrentIslandRoute();
}

void IslandSceneWorldPublication::_setNotice(std::optional<QString> notice)
{
    // An unchanged notice returns early, so callers may set or clear it repeatedly without waking
    // the host each time.
    if (notice == _notice) {
        return;
    }
    _notice = std::move(notice);
    if (_shell._deps.host) {
        _shell._deps.host->sceneWorldNoticeChanged();
    }
}

// Runs the callback once, after the next frame or after the frameStandIn delay, whichever comes
// first. The delay covers a host that draws no frame, for example while hidden. At least one of
// host and scheduler must be present for the callback to run.
void IslandSceneWorldPublication::afterShellFrame(IslandSceneShellSession &shell, std::function<void()> callback)
{
    // Both routes share this one holder. If the frame comes first, it takes the function out and
    // leaves an empty one, so the timer that fires later finds nothing to call.
    auto once = std::make_shared<std::function<void()>>(std::move(callback));
    const auto run = [once] {
        if (*once) {
            // The holder is emptied before the call, so a callback that leads back here cannot run
            // twice.
            std::exchange(*once, {})();
        }
    };
    if (shell._deps.host) {
        shell._deps.host->addPostFrameCallback(run);
        shell._deps.host->scheduleFrame();
    }
    if (shell._deps.scheduler) {
        shell._deps.scheduler->after(&shell._context, frameStandIn, run);
    }
}

// The transaction's accepted version wins over the configuration. If the page shows version 7
// while the configuration already holds 8, readers still get 7, which matches what is on screen.
// Without a transaction, a version retained after a failure is used if user and island still
// match, and otherwise the configuration's model.
IslandSceneViewModelPtr IslandSceneWorldPublication::sceneModel() const
{
    if (_transaction) {
        return _transaction->accepted();
    }
    const IslandSceneViewModelPtr &viewModel = _shell._config.viewModel;
    if (_retained && viewModel && _retained->first == _shell._config.currentUserId && _retained->second
        && _retained->second->islandId == viewModel->islandId) {
        return _retained->second;
    }
    return viewModel;
}

// Without a mounted world there is no surface to protect, so input is not suspended. With one, a
// single unsettled condition is enough: a changed actor or island, a host not yet ready, a running
// drain, a commit waiting for its frame, outstanding cleanup, or an open attempt.
bool IslandSceneWorldPublication::inputSuspended() const
{
    if (!_shell._sceneWorldMounted) {
        return false;
    }
    const IslandSceneViewModelPtr model = sceneModel();
    const IslandSceneViewModelPtr &viewModel = _shell._config.viewModel;
    return !_shell._worldIdentity || _shell._worldIdentity->actorId != _shell._config.currentUserId || !model || !viewModel
           || model->islandId != viewModel->islandId || !_hostReady || _draining || _commitSettling || _cleanupOutstanding
           || !_transaction || _transaction->retired() || _transaction->attempt();
}

void IslandSceneWorldPublication::initializeAccepted()
{
    // Must be read before the lines below, because sceneModel() looks at both _transaction and
    // _retained, and both are replaced here.
    const IslandSceneViewModelPtr model = sceneModel();
    const bool fromViewModel = model == _shell._config.viewModel;
    // The transaction gets its own copy, separate from the configuration's object.
    _transaction = model ? std::make_shared<Transaction>(copyIslandSceneViewModel(*model)) : nullptr;
    _retained.reset();
    _hostReady = false;
    _draining = false;
    _commitSettling = false;
    _cleanupOutstanding = false;
    _cleanupRetriesSpent = 0;
    _cleanupTimer.cancel();
    _pending.reset();
    _setNotice(std::nullopt);
    // If the surface starts from the configuration's model, offering that same object again would
    // be pointless. If it starts from a retained version, null lets the next offer() examine the
    // configuration's model, which may be newer.
    _lastOffered = fromViewModel ? _shell._config.viewModel : nullptr;
}

// May be called repeatedly; the first call presents. offer() can start a drain itself, and the
// check after it covers a version that was queued before the host was ready and that offer() now
// skips as already offered.
void IslandSceneWorldPublication::hostReady()
{
    if (!_hostReady) {
        _hostReady = true;
        _shell._present();
    }
    offer();
    if (_pending && !_draining) {
        _startDrain();
    }
}

// Sorts the configuration's model against the accepted version. With version 7 accepted, 6 is
// ignored, 7 with the same identity refreshes metadata, 7 with another identity raises the
// mismatch notice, and 8 becomes _pending for the drain.
void IslandSceneWorldPublication::offer()
{
    const IslandSceneViewModelPtr viewModel = _shell._config.viewModel;
    if (_retained && (!viewModel || _retained->first != _shell._config.currentUserId || !_retained->second
                      || _retained->second->islandId != viewModel->islandId)) {
        _retained.reset();
    }
    // Compares pointers, not contents: the same model object is examined once until _lastOffered
    // is cleared, as _retryAfterReconcile() does.
    if (!_shell._sceneWorldMounted || !_transaction || _shell._disposed || !viewModel || viewModel == _lastOffered) {
        return;
    }
    _lastOffered = viewModel;
    const IslandSceneViewModelPtr offered = copyIslandSceneViewModel(*viewModel);
    const IslandSceneViewModelPtr accepted = _transaction->accepted();
    if (offered->islandId != accepted->islandId || !_shell._worldIdentity
        || _shell._worldIdentity->actorId != _shell._config.currentUserId) {
        // Another island or actor: the surface is replaced by the configuration update; input made
        // against this one goes now.
        if (_shell._deps.host) {
            _shell._deps.host->resetSceneWorldInput({.construction = true, .taps = true});
        }
        if (const std::shared_ptr<SceneWorldNativeSession> page = _shell._liveWorld) {
            auto cancelling = async::attempt(page->cancelInput());
            (void)cancelling;
        }
        return;
    }
    if (!offered->sceneWorld) {
        _setNotice(kUnavailableVersion);
        return;
    }
    // A late, older version is dropped without a notice, since the page already shows something
    // newer.
    if (offered->sceneVersion < accepted->sceneVersion) {
        return;
    }
    const std::string identity = scenePublicationIdentity(*offered);
    const bool wasMismatch = _notice == kMismatch;
    // The predicate holds for a model of the same island and version with the same identity.
    const auto same = [&identity, &offered](const IslandSceneViewModelPtr &model, const IslandSceneViewModelPtr &) {
        return model && model->islandId == offered->islandId && model->sceneVersion == offered->sceneVersion
               && scenePublicationIdentity(*model) == identity;
    };
    // Tells a match with the accepted version apart from a match with another model the
    // transaction holds. Just the former may clear a mismatch notice further down.
    const bool acceptedReplaced = same(_transaction->accepted(), offered);
    const bool anyReplaced = _transaction->refreshMetadata(offered, same);
    if (!anyReplaced) {
        // One version number with two different contents cannot be ordered, so the accepted
        // version stays and the user is told.
        if (offered->sceneVersion == accepted->sceneVersion) {
            _setNotice(kMismatch);
            return;
        }
        // One slot holds the newest waiting version. If 9 waits and 8 arrives, 9 stays; if 9
        // arrives again, the later object replaces the earlier one.
        if (!_pending || _pending->sceneVersion <= offered->sceneVersion) {
            _pending = offered;
        }
        // What was begun against the accepted version is not carried into the newer one.
        if (_shell._deps.host) {
            _shell._deps.host->resetSceneWorldInput({.construction = true, .taps = true, .interaction = true, .placement = true});
        }
        // The drain is busy with an older version, say 8 while 9 has arrived, so the page is asked
        // to back out. The answer comes through the attempt's resolver, and the drain takes
        // _pending on its next pass if the attempt is settled by then.
        if (_draining && _attemptingVersion < offered->sceneVersion && _cancelAction) {
            auto cancelling = _cancelAction();
            (void)cancelling;
        }
        // With cleanup outstanding the version just waits in _pending; _resumeTerminal() or a
        // retry picks it up later.
        if (_hostReady && !_draining && !_cleanupOutstanding) {
            _startDrain();
        }
        return;
    }
    if (acceptedReplaced && wasMismatch) {
        _setNotice(std::nullopt);
    }
}

void IslandSceneWorldPublication::_startDrain()
{
    // A QCoro task starts running at once and continues after its handle is dropped. _drain()
    // therefore sets _draining before control returns here, and callers can rely on that flag
    // straight away.
    auto draining = _drain();
    (void)draining;
}

// Guards one run of _drainSteps() and tidies up after it. The transaction and session are held
// locally, so that after the wait the code can tell whether the surface was replaced meanwhile.
QCoro::Task<void> IslandSceneWorldPublication::_drain()
{
    const std::shared_ptr<Transaction> transaction = _transaction;
    const std::shared_ptr<SceneWorldNativeSession> session = _shell._liveWorld;
    if (!transaction || transaction->retired() || transaction->attempt() || !session || _cleanupOutstanding || _draining) {
        co_return;
    }
    // Keeps the shell, and with it this object, alive across the waits.
    auto self = _shell.shared_from_this();
    _draining = true;
    _setNotice(std::nullopt);
    // The failure is captured rather than thrown here, so the flag, the handover and the
    // presentation below still happen. It is rethrown as the last step.
    auto steps = async::attempt(_drainSteps(transaction, session));
    const auto outcome = co_await std::move(steps);
    // Whatever happened: a transaction left settled hands its page session back to the AI preview,
    // which attaches to the version now shown.
    if (_transaction == transaction) {
        _draining = false;
    }
    if (!transaction->retired() && !transaction->attempt() && !_cleanupOutstanding && _inTree() && !_shell._disposed
        && _shell._liveWorld == session) {
        _shell._worldAuthoring->handleController(session);
    }
    if (!_shell._disposed) {
        _shell._present();
    }
    outcome.rethrowIfFailed();
}

QCoro::Task<void> IslandSceneWorldPublication::_drainSteps(std::shared_ptr<Transaction> transaction,
                                                           std::shared_ptr<SceneWorldNativeSession> session)
{
    auto self = _shell.shared_from_this();
    if (_pending) {
        // A candidate on screen belongs to the version being replaced: the preview closes first,
        // and a preview that will not close holds the publication back.
        auto closing = async::attempt(_shell._worldAuthoring->closePublicationPreview());
        const auto closed = co_await std::move(closing);
        if (_transaction != transaction) {
            co_return;
        }
        // Closing must both succeed and report true. On refusal _pending is left in place, so a
        // retry can start the same version again.
        if (!closed.succeeded() || !closed.value()) {
            _setNotice(kClosePreviewFirst);
            co_return;
        }
        // Unsaved world edits belong to the version being replaced: editing ends before publishing.
        auto settling = async::attempt(_shell._worldEditing->settleForPublication());
        (void)co_await std::move(settling);
    }
    // Publishes waiting versions one after another. The exchange empties the slot, so a version
    // offered during a wait lands in it and is taken by the next pass: after 8 settles, a waiting
    // 9 follows without a new drain.
    while (_transaction == transaction) {
        const IslandSceneViewModelPtr model = std::exchange(_pending, nullptr);
        if (!model || !_inTree()) {
            break;
        }
        const IslandSceneViewModelPtr accepted = transaction->accepted();
        // The accepted version may have moved on since this model was queued, so the comparisons
        // made in offer() are repeated here.
        if (model->sceneVersion == accepted->sceneVersion) {
            if (scenePublicationIdentity(*model) != scenePublicationIdentity(*accepted)) {
                _setNotice(kMismatch);
            }
            continue;
        }
        if (model->sceneVersion < accepted->sceneVersion || !_shell._worldIdentity) {
            continue;
        }
        // offer() compares newer versions with this number to decide whether to cancel the running
        // attempt.
        _attemptingVersion = model->sceneVersion;
        const SceneWorldHostIdentity hostIdentity = *_shell._worldIdentity;
        const SceneWorldHostIdentity target = targetFor(hostIdentity, *model);
        // Catches an exception thrown by the preparation. No attempt is open yet, so leaving the
        // loop needs nothing undone.
        auto preparing = async::attemptNow([&] { return session->preparePublication(target); });
        if (preparing.failed()) {
            _setNotice(kPrepareFailed);
            break;
        }
        const SceneWorldPublicationRequestPtr request = preparing.value();
        // The request must be a publication that starts from the identity held here and leads to
        // exactly this target. Later receipts are matched against the request, so a wrong one must
        // be refused before an attempt opens.
        if (!request || !request->hostRequest.identity.matches(hostIdentity)
            || request->hostRequest.operation != SceneWorldHostOperation::publication || !request->target.matches(target)) {
            _setNotice(kRequestMismatch);
            continue;
        }
        const Transaction::AttemptPtr attempt = transaction->open(model);
        // No attempt means the transaction would not take another one. The exception passes
        // through _drain(), which finishes its tidying and then rethrows it.
        if (!attempt) {
            throw StateError("Publication disposition unresolved.");
        }
        std::weak_ptr<IslandSceneShellSession> weak = self;
        // The session keeps this callback: it holds the session weakly, or neither would ever go.
        const std::weak_ptr<SceneWorldNativeSession> weakSession = session;
        // Receipts arrive by three routes that share this function: the callback given to
        // publish(), its returned value, and askPage(). The same receipt may therefore arrive
        // twice, and _resolve() has to tolerate that.
        const auto resolver = [weak, transaction, weakSession, attempt, request](const SceneWorldPublicationReceipt &receipt) {
            auto shell = weak.lock();
            auto liveSession = weakSession.lock();
            if (shell && liveSession) {
                shell->_worldPublication->_resolve(transaction, liveSession, attempt, *request, receipt);
            }
        };
        _reconcileAction = [weak, session, request, resolver] { return askPage(weak, session, request, false, resolver); };
        _cancelAction = [weak, session, request, resolver] { return askPage(weak, session, request, true, resolver); };
        auto publishing = async::attempt(
            session->publish(resolver, model->sceneWorld->toRendererJson(true), request, screeningRoomIdsOf(*model)));
        auto published = co_await std::move(publishing);
        if (published.succeeded()) {
            resolver(published.value());
        } else {
            // A failed call does not say whether the page committed. The attempt is left as it is,
            // and retry() can ask the page through _reconcileAction.
            _setNotice(kPublishFailed);
        }
        // Another version may be published only once this attempt is settled and its resources are
        // released.
        if (transaction->retired() || transaction->attempt() || _cleanupOutstanding) {
            break;
        }
    }
}

// Applies one receipt, whichever route brought it. It is ignored if the transaction, the route or
// the live session has changed, or if it does not answer this request.
void IslandSceneWorldPublication::_resolve(const std::shared_ptr<Transaction> &transaction,
                                           const std::shared_ptr<SceneWorldNativeSession> &session,
                                           const Transaction::AttemptPtr &attempt, const SceneWorldPublicationRequest &request,
                                           const SceneWorldPublicationReceipt &receipt)
{
    if (_transaction != transaction || !_inTree() || _shell._liveWorld != session || !receipt.answers(request)) {
        return;
    }
    // A further answer that is still not final adds nothing to an attempt already marked
    // indeterminate, so just the notice is renewed.
    if (!receipt.isFinal() && attempt->disposition == Disposition::indeterminate) {
        _setNotice(kUndetermined);
        return;
    }
    const bool resolved = transaction->resolve(attempt, receipt.disposition);
    // A repeated receipt with the attempt's own disposition continues, because it can carry news
    // about cleanup. For example, "committed, cleanup pending" may be followed by "committed,
    // released", and the second must reach _observeCleanup(). One with a different disposition is
    // dropped.
    if (!resolved && receipt.disposition != attempt->disposition) {
        return;
    }
    if (resolved && receipt.disposition == Disposition::committed) {
        // Set before the calls below, so that editing and the view already find the new version's
        // identity when they read it.
        _shell._worldIdentity = receipt.target;
        _shell._worldEditing->acceptPublicationReset();
        // Keeps input suspended until a frame has followed the commit, so that input does not meet
        // the new version before the view has been presented with it.
        _commitSettling = true;
        _setNotice(std::nullopt);
        if (_shell._deps.host) {
            _shell._deps.host->resetSceneWorldInput({.interaction = true});
        }
        _shell._present();
        std::weak_ptr<IslandSceneShellSession> weak = _shell.shared_from_this();
        afterShellFrame(_shell, [weak, transaction] {
            auto shell = weak.lock();
            // If the surface was replaced before the frame came, the flag belongs to the new
            // transaction and is not touched.
            if (!shell || shell->_worldPublication->_transaction != transaction) {
                return;
            }
            shell->_worldPublication->_commitSettling = false;
            if (!shell->_disposed) {
                shell->_present();
            }
        });
    } else if (resolved && receipt.disposition == Disposition::canceled) {
        _setNotice(kCanceled);
    }
    _observeCleanup(receipt, transaction, session);
}

// Acts on the cleanup part of a receipt. Released resources end the publication, a pending cleanup
// is asked about again after cleanupRetryDelay, and a failed one goes to _recover() after a frame,
// which fails the surface.
void IslandSceneWorldPublication::_observeCleanup(const SceneWorldPublicationReceipt &receipt,
                                                  const std::shared_ptr<Transaction> &transaction,
                                                  const std::shared_ptr<SceneWorldNativeSession> &session)
{
    // The newest receipt replaces the one the timer was waiting on.
    _cleanupTimer.cancel();
    _cleanupOutstanding = receipt.cleanup != Cleanup::released;
    std::weak_ptr<IslandSceneShellSession> weak = _shell.shared_from_this();
    const auto recover = [weak, receipt, transaction, session] {
        if (auto shell = weak.lock()) {
            shell->_worldPublication->_recover(receipt, transaction, session);
        }
    };
    if (_cleanupOutstanding) {
        _setNotice(kResourcesPending);
        if (receipt.cleanup == Cleanup::failed) {
            afterShellFrame(_shell, recover);
        } else if (_shell._deps.scheduler) {
            _cleanupTimer = _shell._deps.scheduler->after(cleanupRetryDelay, recover);
        }
    } else {
        // Nothing is left to ask the page, and dropping the actions also releases the session they
        // hold.
        _reconcileAction = nullptr;
        _cancelAction = nullptr;
        if (receipt.disposition == Disposition::committed) {
            _setNotice(std::nullopt);
            // During a drain, _drain() itself goes on to the next version or hands the session
            // back. A commit confirmed outside a drain, such as after a retry, has no such
            // follower, so _resumeTerminal() is scheduled. It waits for a frame because it refuses
            // to act while _commitSettling is set.
            if (!_draining) {
                const SceneWorldHostIdentity target = receipt.target;
                afterShellFrame(_shell, [weak, transaction, session, target] {
                    if (auto shell = weak.lock()) {
                        shell->_worldPublication->_resumeTerminal(transaction, session, target);
                    }
                });
            }
        }
    }
    if (!_shell._disposed) {
        _shell._present();
    }
}

void IslandSceneWorldPublication::_recover(const SceneWorldPublicationReceipt &receipt,
                                           const std::shared_ptr<Transaction> &transaction,
                                           const std::shared_ptr<SceneWorldNativeSession> &session)
{
    // The timer or frame may fire long after the receipt, so the surface, actor and island are
    // checked again before anything is retried or failed.
    const IslandSceneViewModelPtr &viewModel = _shell._config.viewModel;
    if (!_inTree() || _transaction != transaction || _shell._liveWorld != session
        || receipt.target.actorId != _shell._config.currentUserId || !viewModel
        || receipt.target.islandId != viewModel->islandId) {
        return;
    }
    // Just a pending cleanup is worth asking about again. A failed one, or a pending one whose
    // retries are used up, falls through to the surface failure.
    if (receipt.cleanup == Cleanup::pending && _cleanupRetriesSpent < cleanupRetries) {
        auto retrying = _retryAfterReconcile();
        (void)retrying;
        return;
    }
    _shell._handleSceneWorldFailure(_shell._worldGeneration, QStringLiteral("SCENE_NATIVE_RESOURCES_UNRELEASED"));
}

QCoro::Task<void> IslandSceneWorldPublication::retry()
{
    return _retryAfterReconcile();
}

// Shared by the user's retry and the cleanup timer. It asks the page again, lets the resolver
// update the state, and then either resumes publishing, reports that the version is still
// undetermined, or fails the surface once the cleanup retries are spent.
QCoro::Task<void> IslandSceneWorldPublication::_retryAfterReconcile()
{
    // A user's retry and the timer can coincide; the second call returns without asking or using
    // up a retry.
    if (_retrying) {
        co_return;
    }
    auto self = _shell.shared_from_this();
    const std::shared_ptr<Transaction> transaction = _transaction;
    const std::shared_ptr<SceneWorldNativeSession> session = _shell._liveWorld;
    _retrying = true;
    _cleanupTimer.cancel();
    if (_cleanupOutstanding) {
        // Counted before asking, so an ask that fails also uses one up. The count goes back to
        // zero in initializeAccepted() and retire(), not after each publication, so versions
        // published on one surface share the limit.
        ++_cleanupRetriesSpent;
    }
    if (_reconcileAction) {
        // The outcome is not inspected: if an answer came, the resolver has already applied it by
        // the time this wait ends, and the flags below show the result.
        auto reconciling = async::attempt(_reconcileAction());
        co_await std::move(reconciling);
    }
    // Cleared ahead of the check below, so that returning early for a replaced surface does not
    // block later retries.
    _retrying = false;
    if (!_inTree() || _transaction != transaction || _shell._liveWorld != session) {
        co_return;
    }
    if (!_cleanupOutstanding) {
        if (!_transaction || _transaction->retired() || _transaction->attempt()) {
            _setNotice(kStillUndetermined);
        } else {
            // Makes offer() look at the configuration's model again although it is the same object
            // as before.
            _lastOffered = nullptr;
            _setNotice(std::nullopt);
            offer();
            const IslandSceneViewModelPtr &viewModel = _shell._config.viewModel;
            const std::optional<SceneWorldHostIdentity> &host = _shell._worldIdentity;
            // Starts a version that offer() left waiting. The visible route, the resumed
            // application and the matching owner revision and generation make sure the drain runs
            // for the surface now shown.
            if (_shell._sceneWorldMounted && _hostReady && _shell._routeVisible && _shell._applicationResumed && !_draining
                && _pending && _shell._liveWorld && host && host->actorId == _shell._config.currentUserId && viewModel
                && host->islandId == viewModel->islandId && host->ownerRevision == _shell._worldOwnerRevision
                && host->surfaceGeneration == _shell._worldGeneration) {
                _startDrain();
            }
        }
        _shell._present();
        co_return;
    }
    // Were cleanupRetries 2, the first ask would raise the count to 1 and the second to 2, and
    // resources still held after the second would fail the surface here.
    if (_cleanupRetriesSpent >= cleanupRetries) {
        _shell._handleSceneWorldFailure(_shell._worldGeneration, QStringLiteral("SCENE_NATIVE_CLEANUP_UNCONFIRMED"));
    }
}

// Continues after a commit that was confirmed outside a drain. A frame has passed since it was
// scheduled, so each condition is checked again; a target that no longer matches the host or the
// accepted version means another change took over.
void IslandSceneWorldPublication::_resumeTerminal(const std::shared_ptr<Transaction> &transaction,
                                                  const std::shared_ptr<SceneWorldNativeSession> &session,
                                                  const SceneWorldHostIdentity &target)
{
    const IslandSceneViewModelPtr &viewModel = _shell._config.viewModel;
    const std::optional<SceneWorldHostIdentity> &host = _shell._worldIdentity;
    if (_transaction != transaction || _shell._liveWorld != session || !_shell._sceneWorldMounted || !_hostReady
        || !_shell._routeVisible || !_shell._applicationResumed || _draining || _commitSettling || _cleanupOutstanding
        || transaction->retired() || transaction->attempt() || !host || !host->matches(target)
        || target.actorId != _shell._config.currentUserId || !viewModel || target.islandId != viewModel->islandId
        || target.sceneVersion != transaction->accepted()->sceneVersion || target.ownerRevision != _shell._worldOwnerRevision
        || target.surfaceGeneration != _shell._worldGeneration) {
        return;
    }
    // A waiting version goes first. The AI preview then gets the session at the end of that drain,
    // rather than attaching to a version about to be replaced.
    if (_pending) {
        _startDrain();
    } else {
        _shell._worldAuthoring->handleController(session);
    }
}

// Ends the current surface's publication state; initializeAccepted() sets up the next one.
void IslandSceneWorldPublication::retire()
{
    _cleanupTimer.cancel();
    _cleanupOutstanding = false;
    _cleanupRetriesSpent = 0;
    // After a surface failure the last accepted version is kept for the same user and island, so
    // sceneModel() and the next surface continue from it instead of jumping to an unconfirmed
    // version. In other cases nothing is retained.
    if (_transaction && !_shell._disposed && _shell._worldFailureCode && _shell._config.viewModel
        && _transaction->accepted()->islandId == _shell._config.viewModel->islandId && _shell._worldIdentity
        && _shell._worldIdentity->actorId == _shell._config.currentUserId) {
        _retained = std::make_pair(_shell._config.currentUserId, _transaction->accepted());
    } else {
        _retained.reset();
    }
    if (_transaction) {
        // Waiting coroutines and callbacks hold their own pointer to this transaction. Retiring it
        // before the reset lets them see that it has ended.
        _transaction->retire();
    }
    _reconcileAction = nullptr;
    _cancelAction = nullptr;
    _transaction.reset();
    _pending.reset();
    _hostReady = false;
    // A drain still waiting will find a different _transaction and leave this flag alone, so the
    // next surface can start its own.
    _draining = false;
}

// The shell's view of it.

IslandSceneViewModelPtr IslandSceneShellSession::sceneModel() const
{
    return _worldPublication->sceneModel();
}

bool IslandSceneShellSession::sceneWorldPublicationInputSuspended() const
{
    return _worldPublication->inputSuspended();
}

std::optional<QString> IslandSceneShellSession::sceneWorldPublicationNotice() const
{
    return _worldPublication->notice();
}

QCoro::Task<void> IslandSceneShellSession::retrySceneWorldPublication()
{
    return _worldPublication->retry();
}
