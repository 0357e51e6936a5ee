/*
 * Runs the edit of a profile from staging a picture to the committed result. save checks the
 * input, numbers the operation and copies what it needs into a Plan; runSave uploads the avatar if
 * there is one, commits the profile, then updates caches, session and state. Each save can be
 * suspended while the page is closed or the upload aborted, so after an await the code first
 * checks that the controller still exists and then that its number is still _operation. Failures
 * travel as exceptions up to save, which turns them into state.
 */
#include "features/account_profile/controllers/account_profile_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "features/media/domain/media_assets_repository.h"
#include "features/media/domain/media_upload_cancellation.h"
#include "shared/json/json.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace {

// In these phases the server may not have the whole picture, so its bytes are needed again; in
// later ones only the verification is left.
bool isBeforeTransfer(MediaUploadPhase phase)
{
    return phase == MediaUploadPhase::prepared || phase == MediaUploadPhase::transferring;
}

// Runs the after-save refresh to its end; its failure is only logged.
QCoro::Task<void> reconcileProfileChanged(QCoro::Task<void> refresh)
{
    auto outcome = co_await async::attempt(std::move(refresh));
    if (outcome.failed()) {
        safeDebugLog("account-profile-refresh", outcome.error());
    }
}

} // namespace

ApiFailure AccountProfileController::sessionChangedFailure()
{
    return {ApiFailureKind::unauthenticated, QStringLiteral("AUTH_SESSION_CHANGED"),
            QStringLiteral("账号已切换，请重新打开个人资料。")};
}
ApiFailure AccountProfileController::displayNameInvalidFailure()
{
    return {ApiFailureKind::validation, QStringLiteral("DISPLAY_NAME_INVALID"), QStringLiteral("昵称需要填写 1 至 40 个字符。")};
}
ApiFailure AccountProfileController::uploadIncompleteFailure()
{
    return {ApiFailureKind::invalidResponse, QStringLiteral("AVATAR_UPLOAD_INCOMPLETE"),
            QStringLiteral("头像上传尚未完成，请重新尝试。")};
}
ApiFailure AccountProfileController::updateFailedFailure()
{
    return {ApiFailureKind::unknown, QStringLiteral("PROFILE_UPDATE_FAILED"), QStringLiteral("个人资料暂时无法保存，请稍后再试。")};
}
// Serves to unwind a stale save. It is thrown when the controller is gone, disposed or on a newer
// operation, and in each of these cases save returns before it would store a failure.
ApiFailure AccountProfileController::operationCancelledFailure()
{
    return {ApiFailureKind::unknown, QStringLiteral("PROFILE_OPERATION_CANCELLED"), QStringLiteral("个人资料保存已取消。")};
}

AccountProfileController::AccountProfileController(Dependencies dependencies)
    : _deps(std::move(dependencies))
{
    _state.user = _deps.initialUser;
}

AccountProfileController::~AccountProfileController()
{
    dispose();
}

void AccountProfileController::setState(AccountProfileState state)
{
    // After dispose the state is frozen and changed() is no longer emitted, so late coroutines may
    // call this freely.
    if (_disposed) {
        return;
    }
    _state = std::move(state);
    emit changed();
}

void AccountProfileController::ensureSessionCurrent() const
{
    // A missing callback counts as a changed session.
    if (!_deps.sessionIsCurrent || !_deps.sessionIsCurrent()) {
        throw sessionChangedFailure();
    }
}

void AccountProfileController::ensureOperationCurrent(quint64 operation) const
{
    // If save 3 is uploading and is aborted, _operation becomes 4 and the next check of save 3
    // throws.
    if (_disposed || operation != _operation) {
        throw operationCancelledFailure();
    }
}

QCoro::Task<bool> AccountProfileController::save(QString displayName)
{
    if (_disposed || _state.saving) {
        co_return false;
    }
    if (!_deps.sessionIsCurrent || !_deps.sessionIsCurrent()) {
        setState(_state.withFailure(sessionChangedFailure()).withSaving(false).withUploadProgress(std::nullopt));
        co_return false;
    }
    const QString name = displayName.trimmed();
    // The limit applies after trimming and counts UTF-16 units, so a character outside the basic
    // plane, such as most emoji, counts as two.
    if (name.isEmpty() || name.size() > maxDisplayNameLength) {
        setState(_state.withFailure(displayNameInvalidFailure()));
        co_return false;
    }

    // The save works from this snapshot, because after an abort the user may stage another picture
    // while the old coroutine is still unwinding.
    Plan plan;
    plan.operation = ++_operation;
    plan.name = name;
    plan.previousAvatar = _state.user.avatarMediaId;
    plan.staged = _state.stagedAvatar;
    plan.removing = _state.removeCurrentAvatar;
    plan.recovery = _recovery;
    const quint64 operation = plan.operation;
    setState(_state.withSaving(true).withFailure(std::nullopt));

    // The controller can be destroyed while the save is suspended; no member may be touched after
    // the await until this pointer is checked.
    const QPointer<AccountProfileController> self(this);
    auto outcome = co_await async::attempt<ApiFailure>(runSave(std::move(plan)));
    if (!self) {
        co_return outcome.succeeded();
    }
    if (outcome.succeeded()) {
        if (_deps.refreshAfterSave) {
            reconcileProfileChanged(async::invokeTask(_deps.refreshAfterSave));
        }
        co_return true;
    }

    _committing = false;
    // Releases the handle only if it belongs to this save; a newer save may have put its own
    // upload there.
    if (_activeUpload && _activeUploadOperation == operation) {
        _activeUpload.reset();
    }
    // An aborted save must not write over the state that the abort or a newer save has set.
    if (_disposed || operation != _operation) {
        co_return false;
    }
    if (const ApiFailure *failure = outcome.failure()) {
        // The uploaded picture was refused, so its id is forgotten and the next save uploads
        // again. After other failures the id is kept and a retry goes straight to the commit.
        if (failure->code() == QStringLiteral("AVATAR_MEDIA_INVALID")) {
            _uploadedAvatarMediaId.reset();
        }
        setState(_state.withSaving(false).withFailure(*failure).withUploadProgress(std::nullopt));
        co_return false;
    }
    // Errors that are not an ApiFailure are logged, and the page gets a general message instead.
    safeDebugLog("account-profile-save", outcome.error());
    setState(_state.withSaving(false).withFailure(updateFailedFailure()).withUploadProgress(std::nullopt));
    co_return false;
}

QCoro::Task<void> AccountProfileController::runSave(Plan plan)
{
    const QPointer<AccountProfileController> self(this);
    const auto ensureAlive = [&self] {
        if (!self) {
            throw operationCancelledFailure();
        }
    };

    // nullopt commits the profile without an avatar; when nothing about the picture changed, the
    // previous id is sent again.
    std::optional<QString> avatarToCommit = plan.removing ? std::nullopt : plan.previousAvatar;
    const bool avatarWork = plan.staged.has_value() || plan.recovery.has_value();
    if (avatarWork) {
        // An earlier save got the picture uploaded but failed later, so its asset is reused.
        if (_uploadedAvatarMediaId) {
            avatarToCommit = _uploadedAvatarMediaId;
        } else {
            // uploadAvatar takes the plan by reference, which works because the plan lives in this
            // frame until the await ends.
            const QString uploaded = co_await uploadAvatar(plan);
            ensureAlive();
            avatarToCommit = uploaded;
        }
    }

    ensureSessionCurrent();
    ensureOperationCurrent(plan.operation);
    // The handle is dropped and the flag set before changed() is emitted, so a listener that calls
    // abortActiveUpload at this point has no effect on the commit.
    _activeUpload.reset();
    _committing = true;
    setState(_state.withUploadProgress(std::nullopt));

    auto saved = co_await _deps.updateProfile(plan.name, avatarToCommit);
    ensureAlive();
    ensureOperationCurrent(plan.operation);
    ensureSessionCurrent();

    // The local bytes are cached only if the answer names the very asset that was sent; otherwise
    // they could be shown for a different picture.
    if (plan.staged && avatarToCommit && saved.avatarMediaId == avatarToCommit) {
        if (_deps.cacheUploadedAvatar) {
            _deps.cacheUploadedAvatar(*avatarToCommit, plan.staged->bytes);
        }
    } else if (plan.removing && plan.previousAvatar && !saved.avatarMediaId) {
        // The old picture leaves the cache only once the answer confirms that the user has no
        // avatar.
        if (_deps.evictAvatar) {
            _deps.evictAvatar(*plan.previousAvatar);
        }
    }
    if (_deps.applyUser) {
        _deps.applyUser(saved);
    }
    if (avatarWork && avatarToCommit) {
        // The media pipeline swallows its own failures here: the asset is committed already.
        auto media = _deps.media;
        co_await media->forgetUploadAfterCommit(*avatarToCommit);
        if (!self) {
            co_return; // saved and applied already; only the page's state is gone
        }
    }

    // The retry data goes only after the commit; a failure further up leaves it for the next save.
    _uploadedAvatarMediaId.reset();
    _recovery.reset();
    _committing = false;
    // A fresh state also clears the staged picture, the removal flag, saving, failure and
    // progress.
    AccountProfileState next;
    next.user = saved;
    setState(std::move(next));
}

QCoro::Task<QString> AccountProfileController::uploadAvatar(const Plan &plan)
{
    const QPointer<AccountProfileController> self(this);
    const quint64 operation = plan.operation;
    // The upload runs this callback as its checkpoint; throwing from it stops work for a closed
    // page, a stale operation or another account.
    auto cancellation = MediaUploadCancellation::create([self, operation] {
        if (!self) {
            throw operationCancelledFailure();
        }
        self->ensureOperationCurrent(operation);
        self->ensureSessionCurrent();
    });
    _activeUpload = cancellation;
    // Stored along with the handle so that save can tell whose upload it is.
    _activeUploadOperation = operation;
    setState(_state); // hasActiveUpload changed: the page offers the abort
    auto media = _deps.media;

    MediaAsset asset;
    if (!plan.recovery || isBeforeTransfer(plan.recovery->phase)) {
        if (!plan.staged) {
            // Reached when an early recovery is resumed with no picture staged. As this is no
            // ApiFailure, save reports it with the general message.
            throw std::runtime_error("an unfinished transfer needs the picture again");
        }
        const QByteArray bytes = plan.staged->bytes;
        PrepareMediaAssetRequest request;
        request.kind = MediaAssetKind::avatar;
        request.mimeType = QStringLiteral("image/png");
        request.sizeBytes = bytes.size();
        request = request.withClientMetadata(Json{{"purpose", "profile-avatar"}});
        const QString scope = mediaUploadScope(MediaAssetKind::avatar, std::nullopt, _state.user.id);
        // The key of a recovery ties this upload to the unfinished one; a new upload passes none.
        std::optional<QString> intentKey;
        if (plan.recovery) {
            intentKey = plan.recovery->intentKey;
        }
        MediaAssetsRepository::OnProgress onProgress = [self, operation](const MediaUploadProgress &progress) {
            if (self) {
                self->reportProgress(operation, progress.fraction());
            }
        };
        auto payload = MediaUploadPayload::fromBytes(bytes, QStringLiteral("image/png"), QStringLiteral("avatar.png"));
        asset = co_await media->uploadDraft(cancellation, std::move(onProgress), std::move(payload), intentKey,
                                            std::move(request), scope);
    } else {
        asset = co_await media->resumeVerification(*plan.recovery, cancellation);
    }
    if (!self) {
        throw operationCancelledFailure();
    }
    ensureOperationCurrent(operation);
    ensureSessionCurrent();
    // A returned asset alone is not enough: it must be finished and be an avatar before its id may
    // go into the profile.
    if (asset.status != MediaAssetStatus::completed || asset.kind != MediaAssetKind::avatar) {
        throw uploadIncompleteFailure();
    }
    // Remembered before the commit, so that a failed commit does not cost a second upload.
    _uploadedAvatarMediaId = asset.id;
    co_return asset.id;
}

void AccountProfileController::reportProgress(quint64 operation, double fraction)
{
    // Late reports from an aborted upload would bring back a progress value that the abort has
    // cleared.
    if (_disposed || operation != _operation || !_deps.sessionIsCurrent || !_deps.sessionIsCurrent()) {
        return;
    }
    setState(_state.withUploadProgress(std::clamp(fraction, 0.0, 1.0)));
}

void AccountProfileController::stageAvatar(AvatarUploadCandidate candidate, std::optional<MediaUploadRecovery> recovery,
                                           bool newIntent)
{
    if (_disposed || _state.saving) {
        return;
    }
    // The remembered id belongs to the previous picture and would otherwise be committed in place
    // of this one.
    _uploadedAvatarMediaId.reset();
    // newIntent wins over a recovery passed with it. With neither, a recovery already held stays
    // in force.
    if (newIntent) {
        _recovery.reset();
    } else if (recovery) {
        _recovery = std::move(recovery);
    }
    setState(_state.withStagedAvatar(std::move(candidate)).withRemoveCurrentAvatar(false).withFailure(std::nullopt));
}

void AccountProfileController::removeAvatar()
{
    if (_disposed || _state.saving) {
        return;
    }
    _uploadedAvatarMediaId.reset();
    _recovery.reset();
    setState(_state.withStagedAvatar(std::nullopt).withRemoveCurrentAvatar(true).withFailure(std::nullopt));
}

QCoro::Task<bool> AccountProfileController::resumeAvatar(MediaUploadRecovery recovery, QString displayName)
{
    if (_disposed || _state.saving) {
        co_return false;
    }
    // The transfer is complete, so the staged picture is not needed. In an earlier phase it stays,
    // because uploadAvatar must send its bytes.
    if (!isBeforeTransfer(recovery.phase)) {
        setState(_state.withStagedAvatar(std::nullopt).withRemoveCurrentAvatar(false));
    }
    // Set before save, which copies it into the plan. If save refuses the name, it is kept for the
    // next attempt.
    _recovery = std::move(recovery);
    _uploadedAvatarMediaId.reset();
    auto saved = co_await save(std::move(displayName));
    co_return saved;
}

void AccountProfileController::abortActiveUpload()
{
    // Once the commit has begun it can no longer be called back, so the abort is ignored.
    if (_committing || !_activeUpload) {
        return;
    }
    // The member is emptied before abort() runs, so code that runs during the abort sees no active
    // upload.
    const auto upload = std::move(_activeUpload);
    _activeUpload.reset();
    upload->abort();
    // Makes the suspended save stale; the page may start a new one at once without waiting for it
    // to unwind.
    ++_operation;
    setState(_state.withSaving(false).withUploadProgress(std::nullopt));
}

void AccountProfileController::dispose()
{
    if (_disposed) {
        return;
    }
    // Set first, so nothing that the cancellation triggers can change the state or emit a signal.
    _disposed = true;
    ++_operation;
    if (auto upload = std::move(_activeUpload)) {
        _activeUpload.reset();
        upload->cancel();
    }
}
