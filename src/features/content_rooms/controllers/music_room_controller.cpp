/*
 * Keeps one MusicRoomState for a building's music room and replaces it whole on each change,
 * combining track pages from the repository, the progress of a submission and the player's state.
 * Coroutines here may resume after the controller has gone or their work was superseded, so they
 * test a QPointer, the disposed flag and, where it matters, a generation number before touching
 * members. Raising the refresh generation makes running list reads drop their page; raising the
 * upload generation silences a submission. New track lists are also handed to the player's queue,
 * and the player's changed signal is mirrored back into the state.
 */
#include "features/content_rooms/controllers/music_room_controller.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "features/content_rooms/controllers/content_media_upload.h"
#include "features/content_rooms/data/content_room_link_launcher.h"
#include "features/content_rooms/data/content_room_retry_draft_store.h"
#include "features/content_rooms/data/unsent_text_document.h"
#include "features/content_rooms/domain/content_room_failure.h"
#include "features/content_rooms/domain/content_rooms_repository.h"
#include "features/content_rooms/playback/music_playback_controller.h"
#include "features/media/domain/media_assets_repository.h"
#include "features/media/domain/media_upload_cancellation.h"

#include <QPointer>

#include <cmath>

namespace {

using content_room_lists::mergeById;

// Both limits are compared with codePointCount() after trimming, so surrounding spaces don't use
// them up.
constexpr int maxTitleCodePoints = 120;
constexpr int maxArtistCodePoints = 80;

// The submission was superseded while its upload ran: it ends without a trace in the state.
class MusicSubmissionCancelled final : public std::exception {
public:
    [[nodiscard]] const char *what() const noexcept override { return "Music submission cancelled."; }
};

ApiFailure invalidTrack()
{
    return ApiFailure(ApiFailureKind::validation, QStringLiteral("MUSIC_TRACK_VALIDATION_ERROR"),
                      QStringLiteral("请检查曲名、作者和音乐文件。"));
}

// Rethrows to learn the type, as an exception_ptr can't be inspected directly. The pointer must
// not be null, which rethrow_exception() requires.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MusicSubmissionCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// The link launcher and the retry drafts may be null and then get defaults. The player must be
// set, since the listener attaches to it right here.
MusicRoomController::MusicRoomController(Dependencies dependencies, QObject *parent)
    : QObject(parent), _deps(std::move(dependencies))
{
    if (!_deps.linkLauncher) {
        _deps.linkLauncher = std::make_shared<const ContentRoomLinkLauncher>();
    }
    if (!_deps.retryDrafts) {
        _deps.retryDrafts = ContentRoomRetryDraftStore::create({.scheduler = _deps.scheduler, .preferences = {}});
    }
    attachPlaybackListener();
}

MusicRoomController::~MusicRoomController()
{
    dispose();
}

// Monotonic time, so a change of the wall clock can't make the list look fresh or stale.
qint64 MusicRoomController::nowMs() const
{
    return _deps.scheduler->monotonicNow().count();
}

// The one place that replaces the state. Directly connected slots run inside the emit, so code
// after a call can meet a state they have changed again. After dispose() it does nothing, which
// keeps late completions quiet.
void MusicRoomController::set(MusicRoomState next)
{
    if (_disposed) {
        return;
    }
    _state = std::move(next);
    emit changed();
}

// --- The list.

async::SharedFuture<void> MusicRoomController::refresh()
{
    // A call during a running refresh starts no second one: it asks drainRefresh() for another
    // round and shares the running future. That future completes after the extra round, so three
    // calls during one read cost one more read, not three.
    if (_disposed || _refresh.isRunning()) {
        _refreshAgain = !_disposed;
        return _refresh.running().value_or(async::SharedFuture<void>::ready());
    }
    return _refresh.run([this] { return drainRefresh(); });
}

async::SharedFuture<void> MusicRoomController::refreshIfStale()
{
    // Joins a running refresh without asking for another round, unlike refresh().
    if (const auto running = _refresh.running()) {
        return *running;
    }
    // The time is set by successful refreshes only and cleared when a submission is cancelled;
    // without it the list counts as stale.
    if (_lastRefreshedAt && nowMs() - *_lastRefreshedAt < staleAfterMs) {
        return async::SharedFuture<void>::ready();
    }
    return refresh();
}

QCoro::Task<void> MusicRoomController::drainRefresh()
{
    QPointer<MusicRoomController> guard(this);
    // The flag is lowered before each read, so a request that arrives during the read raises it
    // again and gets its own round. The guard is tested first because the other members are gone
    // if the controller died during the await.
    do {
        _refreshAgain = false;
        co_await runRefresh();
    } while (guard && !_disposed && _refreshAgain);
}

QCoro::Task<void> MusicRoomController::runRefresh()
{
    QPointer<MusicRoomController> guard(this);
    // The newest number owns the result. If this round takes 5 and archive() raises it to 6 during
    // the fetch, the page is dropped below, and beginMutation() has already asked for another
    // round.
    const quint64 generation = ++_refreshGeneration;
    MusicRoomState started = _state;
    if (started.isShown()) {
        started.isRefreshing = true;
    } else {
        started.status = ContentRoomLoadStatus::loading;
    }
    started.failure.reset();
    set(std::move(started));

    // The local copy keeps the repository alive across the await even if the controller is
    // destroyed meanwhile.
    const auto repository = _deps.repository;
    auto fetched = co_await async::attempt(repository->fetchTracks(_deps.islandId, _deps.buildingId, std::nullopt));
    if (!guard || _disposed || generation != _refreshGeneration) {
        co_return;
    }
    if (fetched.failed()) {
        const ApiFailure failure = content_room_failure::from(fetched.error(), QStringLiteral("音乐室暂时无法刷新。"));
        // A failed read over a list on screen keeps that list and adds the failure; only a room
        // with nothing shown turns into the error state.
        if (_state.isShown()) {
            MusicRoomState next = _state;
            next.failure = failure;
            next.isRefreshing = false;
            set(std::move(next));
        } else {
            MusicRoomState next;
            next.status = ContentRoomLoadStatus::error;
            next.failure = failure;
            set(std::move(next));
        }
        co_return;
    }
    const MusicRoomPage &page = fetched.value();
    MusicPlaybackController &player = *_deps.playback;
    player.updateQueue(_deps.islandId, _deps.buildingId, page.tracks);
    const MusicPlaybackState &playing = player.state();
    // Set when the player is in this room but its track is missing from the fetched page. The id
    // is copied because `playing` refers to the player's live state, which can change before the
    // stop below.
    std::optional<QString> gone;
    if (playing.matchesRoom(_deps.islandId, _deps.buildingId) && playing.track &&
        std::none_of(page.tracks.begin(), page.tracks.end(), [&](const MusicRoomTrack &t) { return t.id == playing.track->id; })) {
        gone = playing.track->id;
    }
    // Copied after updateQueue(): if the player signals during that call, syncPlaybackState()
    // changes _state, and an earlier copy would undo it.
    MusicRoomState next = _state;
    next.status = page.tracks.isEmpty() ? ContentRoomLoadStatus::empty : ContentRoomLoadStatus::ready;
    next.tracks = page.tracks;
    next.canUpload = page.canUpload;
    next.nextCursor = page.nextCursor;
    next.isRefreshing = false;
    next.failure.reset();
    next.canSkip = page.tracks.size() > 1;
    if (gone) {
        next.activeTrackId.reset();
        next.isPlaying = false;
        next.positionMs = 0;
        next.durationMs = 0;
    }
    set(std::move(next));
    _lastRefreshedAt = nowMs();
    // Stopping comes last because it suspends: the new state and its time are already in place,
    // and no member is touched afterwards.
    if (gone) {
        auto step15 = player.stopIfTrack(*gone);
        co_await std::move(step15);
    }
}

QCoro::Task<void> MusicRoomController::loadMore()
{
    // A missing and an empty cursor both mean that there is no further page.
    if (!_state.isShown() || _state.isLoadingMore || !_state.nextCursor || _state.nextCursor->isEmpty()) {
        co_return;
    }
    QPointer<MusicRoomController> guard(this);
    // Read, not raised: loading a page doesn't displace a refresh, but gives way to one that
    // starts meanwhile.
    const quint64 generation = _refreshGeneration;
    MusicRoomState started = _state;
    started.isLoadingMore = true;
    started.actionFailure.reset();
    set(std::move(started));
    const auto repository = _deps.repository;
    auto fetched = co_await async::attempt(repository->fetchTracks(_deps.islandId, _deps.buildingId, _state.nextCursor));
    if (!guard || _disposed) {
        co_return;
    }
    MusicRoomState next = _state;
    // Cleared before the generation test, since a dropped page would otherwise leave the flag set
    // and block later calls.
    next.isLoadingMore = false;
    if (generation != _refreshGeneration) {
        set(std::move(next)); // a refresh or a change came first: this page is dropped
        co_return;
    }
    if (fetched.failed()) {
        next.actionFailure = content_room_failure::from(fetched.error(), QStringLiteral("更多音乐暂时无法加载。"));
        set(std::move(next));
        co_return;
    }
    const MusicRoomPage &page = fetched.value();
    next.tracks = mergeById(_state.tracks, page.tracks);
    _deps.playback->updateQueue(_deps.islandId, _deps.buildingId, next.tracks);
    next.status = ContentRoomLoadStatus::ready;
    next.canUpload = page.canUpload;
    next.nextCursor = page.nextCursor;
    next.canSkip = next.tracks.size() > 1;
    set(std::move(next));
}

void MusicRoomController::beginMutation()
{
    // Runs before a change is sent to the service. List reads begun earlier may not contain the
    // change, so raising the generation discards them. A running refresh gets another round; with
    // none running, nothing is fetched here.
    ++_refreshGeneration;
    if (_refresh.isRunning()) {
        _refreshAgain = true;
    }
}

// --- Submission.

QCoro::Task<bool> MusicRoomController::upload(std::optional<QString> artist, ContentMediaDraft draft, QString title,
                                              std::optional<MediaUploadRecovery> recovery)
{
    const QString trimmedTitle = title.trimmed();
    const QString trimmedArtist = artist ? artist->trimmed() : QString();
    // The title and the duration are required, the artist may be blank: a title of three spaces
    // trims to nothing and is refused. This comes before the generation is raised, so a refused
    // second call leaves the running submission alone.
    if (!_state.canUpload || _state.isUploading || trimmedTitle.isEmpty() ||
        codePointCount(trimmedTitle) > maxTitleCodePoints || codePointCount(trimmedArtist) > maxArtistCodePoints ||
        !draft.durationMs) {
        MusicRoomState refused = _state;
        refused.actionFailure = invalidTrack();
        set(std::move(refused));
        co_return false;
    }
    QPointer<MusicRoomController> guard(this);
    const quint64 generation = ++_uploadGeneration;
    beginMutation();
    // Ties file, duration and texts together. Identity "abc", 1500 ms, title "Sea" and no artist
    // give "abc:1500:Sea:"; another title gives another key, so the asset kept for the first isn't
    // reused.
    const QString fingerprint = draft.fileIdentity + u':' + QString::number(*draft.durationMs) + u':' + trimmedTitle + u':' +
                                trimmedArtist;
    const QString key = QStringLiteral("music:") + _deps.islandId + u':' + _deps.buildingId + u':' + fingerprint;
    const auto drafts = _deps.retryDrafts;
    // The store is asked only when the fingerprint changed. On a retry of the same submission the
    // id in memory stands, so a failed createTrack() is repeated without sending the file again.
    if (fingerprint != _uploadFingerprint) {
        _uploadFingerprint = fingerprint;
        const std::optional<ContentRoomRetryDraft> stored = drafts->read(key);
        _uploadAssetId = stored ? stored->mediaAssetId : std::nullopt;
    }
    MusicRoomState started = _state;
    started.isUploading = true;
    started.uploadProgress = 0;
    started.actionFailure.reset();
    set(std::move(started));

    // The guard has to be tested first: the other two conditions read members of a controller that
    // may be gone.
    const auto stale = [&] { return !guard || _disposed || generation != _uploadGeneration; };
    // Ends a failed submission and gives the value to return. _committing falls even for a
    // superseded one, as cancelling would otherwise stay blocked. The state is left alone then,
    // because whoever superseded it has set its own.
    const auto fail = [&](const std::exception_ptr &error) {
        if (guard) {
            _committing = false;
        }
        if (stale() || isCancellation(error)) {
            return false;
        }
        MusicRoomState failed = _state;
        failed.isUploading = false;
        failed.uploadProgress.reset();
        failed.actionFailure = content_room_failure::from(error, QStringLiteral("音乐上传失败，请重试。"));
        set(std::move(failed));
        return false;
    };
    if (!_uploadAssetId) {
        QCoro::Task<QString> preparing = prepareMusic(draft, generation, recovery);
        auto prepared = co_await async::attempt(std::move(preparing));
        if (prepared.failed()) {
            co_return fail(prepared.error());
        }
        if (stale()) {
            co_return false;
        }
        _uploadAssetId = prepared.value();
        // Stored before the commit, so that a later attempt with the same fingerprint can go
        // straight to createTrack().
        drafts->write(key, {std::nullopt, _uploadAssetId});
    }
    if (stale()) {
        co_return false;
    }
    _activeUpload.reset();
    // From here the service may already have created the track, so cancelActiveWriteWorkflow() and
    // abortActiveUpload() do nothing until this flag falls.
    _committing = true;
    MusicRoomState committing = _state;
    // Only the percentage goes; isUploading stays set and still refuses a second submission during
    // the commit.
    committing.uploadProgress.reset();
    set(std::move(committing));
    const QString assetId = *_uploadAssetId;
    const CreateMusicRoomTrackRequest request{assetId, trimmedTitle,
                                              trimmedArtist.isEmpty() ? std::nullopt : std::optional<QString>(trimmedArtist),
                                              draft.fileName, *draft.durationMs};
    const auto repository = _deps.repository;
    const auto media = _deps.media;
    auto created = co_await async::attempt(repository->createTrack(_deps.islandId, _deps.buildingId, request));
    if (created.failed()) {
        co_return fail(created.error());
    }
    // Started without being awaited, so this cleanup neither delays the submission nor changes its
    // result.
    if (media) {
        async::spawn(media->forgetUploadAfterCommit(assetId));
    }
    drafts->remove(key); // the store outlives this controller
    // The track exists by now, so the answer is true even when the controller has gone or the
    // submission was superseded.
    if (!guard) {
        co_return true;
    }
    _committing = false;
    // The asset now belongs to a track. Forgetting it makes a repeated submission of the same file
    // upload anew instead of reusing it.
    _uploadFingerprint.reset();
    _uploadAssetId.reset();
    if (_disposed || generation != _uploadGeneration) {
        co_return true;
    }
    MusicRoomState added = _state;
    // Merged into the current list, not the one from the start, since the list may have changed
    // during the awaits. The new track goes in front.
    added.tracks = mergeById(QList<MusicRoomTrack>{created.value()}, _state.tracks);
    _deps.playback->updateQueue(_deps.islandId, _deps.buildingId, added.tracks);
    added.status = ContentRoomLoadStatus::ready;
    added.isUploading = false;
    added.uploadProgress.reset();
    added.canSkip = added.tracks.size() > 1;
    set(std::move(added));
    co_return true;
}

// Returns the id of the uploaded asset or throws: the upload's own error, or
// MusicSubmissionCancelled when the upload succeeded but its submission no longer counts.
QCoro::Task<QString> MusicRoomController::prepareMusic(ContentMediaDraft draft, quint64 generation,
                                                       std::optional<MediaUploadRecovery> recovery)
{
    QPointer<MusicRoomController> guard(this);
    const auto cancellation = MediaUploadCancellation::create();
    _activeUpload = cancellation;
    // Progress may arrive after the controller or the submission has ended, so the callback holds
    // a QPointer and its generation instead of a bare pointer.
    const MediaAssetsRepository::OnProgress onProgress = [guard, generation](const MediaUploadProgress &progress) {
        if (!guard || guard->_disposed || generation != guard->_uploadGeneration) {
            return;
        }
        // Whole percents keep the signals few: 0.251 and 0.254 both give 25, so the second changes
        // nothing, while 0.256 gives 26.
        const int percent = int(std::lround(progress.fraction() * 100.0));
        if (guard->_state.uploadProgress != percent) {
            MusicRoomState next = guard->_state;
            next.uploadProgress = percent;
            guard->set(std::move(next));
        }
    };
    QCoro::Task<MediaAsset> uploading = uploadContentMedia(
        _deps.media, cancellation, onProgress, std::move(draft), MediaAssetKind::musicTrack, _deps.islandId, _deps.buildingId,
        std::move(recovery), QStringLiteral("MUSIC_MEDIA_COMPLETE_INVALID"), QStringLiteral("音乐上传未能安全完成。"));
    auto uploaded = co_await async::attempt(std::move(uploading));
    // Clears only its own handle: after a cancellation, a newer submission may have put another
    // one there.
    if (guard && _activeUpload == cancellation) {
        _activeUpload.reset();
    }
    if (uploaded.failed()) {
        std::rethrow_exception(uploaded.error());
    }
    if (!guard || _disposed || generation != _uploadGeneration) {
        throw MusicSubmissionCancelled();
    }
    co_return uploaded.value().id;
}

void MusicRoomController::cancelActiveWriteWorkflow()
{
    // A commit can't be called back, and without a running upload there is nothing to cancel.
    if (_committing || _disposed || (!_state.isUploading && !_activeUpload)) {
        return;
    }
    // Raised before cancel(), so that any code resumed by that call already finds itself
    // superseded and leaves the state alone.
    ++_uploadGeneration;
    if (const auto upload = std::exchange(_activeUpload, nullptr)) {
        upload->cancel();
    }
    // Makes the next refreshIfStale() read from the service, however recent the list is.
    _lastRefreshedAt.reset();
    MusicRoomState next = _state;
    next.isUploading = false;
    next.uploadProgress.reset();
    set(std::move(next));
}

void MusicRoomController::abortActiveUpload()
{
    if (_committing) {
        return;
    }
    // Aborted first, because cancelActiveWriteWorkflow() takes the handle out of the member.
    if (_activeUpload) {
        _activeUpload->abort();
    }
    cancelActiveWriteWorkflow();
}

// --- Archive and download.

QCoro::Task<bool> MusicRoomController::archive(QString trackId)
{
    // One removal at a time, even for a different track, as the state holds a single id.
    if (_state.archivingTrackId) {
        co_return false;
    }
    QPointer<MusicRoomController> guard(this);
    beginMutation();
    MusicRoomState started = _state;
    started.archivingTrackId = trackId;
    started.actionFailure.reset();
    set(std::move(started));
    const auto repository = _deps.repository;
    auto archived = co_await async::attempt(repository->archiveTrack(_deps.islandId, _deps.buildingId, trackId));
    if (!guard || _disposed) {
        // No state is left to update, but the caller still learns whether the service removed the
        // track.
        co_return archived.succeeded();
    }
    MusicRoomState next = _state;
    next.archivingTrackId.reset();
    if (archived.failed()) {
        next.actionFailure = content_room_failure::from(archived.error(), QStringLiteral("音乐移除失败，请重试。"));
        set(std::move(next));
        co_return false;
    }
    // Noted before updateQueue(), since a signal from the player during that call could already
    // change activeTrackId.
    const bool wasActive = _state.activeTrackId == trackId;
    next.tracks.removeIf([&](const MusicRoomTrack &t) { return t.id == trackId; });
    _deps.playback->updateQueue(_deps.islandId, _deps.buildingId, next.tracks);
    next.status = next.tracks.isEmpty() ? ContentRoomLoadStatus::empty : ContentRoomLoadStatus::ready;
    next.canSkip = next.tracks.size() > 1;
    if (wasActive) {
        next.activeTrackId.reset();
        next.isPlaying = false;
        next.positionMs = 0;
        next.durationMs = 0;
    }
    set(std::move(next));
    if (wasActive) {
        auto step16 = _deps.playback->stopIfTrack(trackId);
        co_await std::move(step16);
    }
    co_return true;
}

QCoro::Task<bool> MusicRoomController::download(QString trackId)
{
    QPointer<MusicRoomController> guard(this);
    const auto repository = _deps.repository;
    const auto launcher = _deps.linkLauncher;
    // Captures nothing: a lambda's captures live in the lambda object, not in the coroutine frame,
    // so all it needs is passed by value and outlasts the controller. Throwing for a missing
    // address lets the attempt below treat it like a failed fetch.
    const auto open = [](std::shared_ptr<ContentRoomsRepository> repository, std::shared_ptr<const ContentRoomLinkLauncher> launcher,
                         QString islandId, QString buildingId, QString trackId) -> QCoro::Task<void> {
        const MediaAsset asset = co_await repository->fetchTrackDownload(islandId, buildingId, trackId);
        if (!asset.download || !asset.download->downloadUrl || asset.download->downloadUrl->isEmpty()) {
            throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("MUSIC_DOWNLOAD_UNAVAILABLE"),
                             QStringLiteral("音乐下载地址暂时不可用。"));
        }
        launcher->openHttps(*asset.download->downloadUrl);
    };
    QCoro::Task<void> opening = open(repository, launcher, _deps.islandId, _deps.buildingId, trackId);
    auto opened = co_await async::attempt(std::move(opening));
    if (opened.succeeded()) {
        co_return true;
    }
    if (guard && !_disposed) {
        MusicRoomState next = _state;
        next.actionFailure = content_room_failure::from(opened.error(), QStringLiteral("音乐下载失败，请稍后重试。"));
        set(std::move(next));
    }
    co_return false;
}

// --- Playback requests.

QCoro::Task<bool> MusicRoomController::applyPlaybackAction(QCoro::Task<bool> action)
{
    // QCoro tasks start when called, so the player has already begun the action handed in here.
    // This coroutine waits for the result and copies the player's failure into the state; a false
    // result without a failure changes nothing.
    QPointer<MusicRoomController> guard(this);
    const auto playback = _deps.playback;
    const bool done = co_await std::move(action);
    if (!done && guard && !_disposed && playback->state().failure) {
        MusicRoomState next = _state;
        next.actionFailure = playback->state().failure;
        set(std::move(next));
    }
    co_return done;
}

QCoro::Task<bool> MusicRoomController::play(QString trackId)
{
    const auto found = std::find_if(_state.tracks.begin(), _state.tracks.end(),
                                    [&](const MusicRoomTrack &t) { return t.id == trackId; });
    if (found == _state.tracks.end()) {
        co_return false;
    }
    // Copied because the set() below replaces the state whose list `found` points into.
    const MusicRoomTrack track = *found;
    if (_state.actionFailure) {
        MusicRoomState next = _state;
        next.actionFailure.reset();
        set(std::move(next));
    }
    auto step17 = applyPlaybackAction(_deps.playback->toggle(_deps.islandId, _deps.buildingId, track));
    co_return co_await std::move(step17);
}

QCoro::Task<bool> MusicRoomController::seek(qint64 positionMs)
{
    auto step18 = applyPlaybackAction(_deps.playback->seek(positionMs));
    co_return co_await std::move(step18);
}

QCoro::Task<bool> MusicRoomController::setVolume(double volume)
{
    auto step19 = applyPlaybackAction(_deps.playback->setVolume(volume));
    co_return co_await std::move(step19);
}

QCoro::Task<bool> MusicRoomController::playFromUserGesture(QString trackId)
{
    const MusicPlaybackState &playing = _deps.playback->state();
    // True when the player already holds this track in this room and hasn't finished it; a
    // completed track counts as a new start.
    const bool resumesCurrent = playing.matchesRoom(_deps.islandId, _deps.buildingId) && playing.track &&
                                playing.track->id == trackId && playing.phase != MusicPlaybackPhase::completed;
    // Primed before play(), with nothing awaited in between, so it still runs within the call made
    // by the gesture.
    _deps.playback->primeForUserGesture(!resumesCurrent);
    auto step20 = play(std::move(trackId));
    co_return co_await std::move(step20);
}

QCoro::Task<bool> MusicRoomController::nextFromUserGesture()
{
    auto step21 = applyPlaybackAction(_deps.playback->nextFromUserGesture());
    co_return co_await std::move(step21);
}

QCoro::Task<bool> MusicRoomController::previousFromUserGesture()
{
    auto step22 = applyPlaybackAction(_deps.playback->previousFromUserGesture());
    co_return co_await std::move(step22);
}

// --- Mirroring the player.

void MusicRoomController::attachPlaybackListener()
{
    if (_disposed || _playbackListener) {
        return;
    }
    // The kept handle makes a second attach do nothing and lets the detach cut just this
    // connection.
    _playbackListener = connect(_deps.playback.get(), &MusicPlaybackController::changed, this,
                                [this] { syncPlaybackState(); });
    // Catches up with what the player did before the connection existed.
    syncPlaybackState();
}

void MusicRoomController::detachPlaybackListener()
{
    // Leaves an empty handle behind, so a repeated detach does nothing and a later attach can
    // connect again.
    disconnect(std::exchange(_playbackListener, {}));
}

void MusicRoomController::syncPlaybackState()
{
    if (_disposed) {
        return;
    }
    const MusicPlaybackState &playing = _deps.playback->state();
    MusicRoomState next = _state;
    // When the player isn't in this room, the room shows nothing playing. The volume is still
    // taken over, since it belongs to the player and not to a room.
    if (!playing.matchesRoom(_deps.islandId, _deps.buildingId)) {
        next.activeTrackId.reset();
        next.isPlaying = false;
        next.positionMs = 0;
        next.durationMs = 0;
        next.volume = playing.volume;
        next.canSkip = false;
    } else {
        next.activeTrackId = playing.track ? std::optional<QString>(playing.track->id) : std::nullopt;
        next.isPlaying = playing.phase == MusicPlaybackPhase::playing;
        next.positionMs = playing.positionMs;
        next.durationMs = playing.durationMs;
        next.volume = playing.volume;
        next.canSkip = playing.queueLength > 1;
    }
    // Emits only on a difference: while another room's track plays, its moving position leaves
    // these six fields as they were, and listeners here aren't woken.
    if (next.activeTrackId != _state.activeTrackId || next.isPlaying != _state.isPlaying ||
        next.positionMs != _state.positionMs || next.durationMs != _state.durationMs || next.volume != _state.volume ||
        next.canSkip != _state.canSkip) {
        set(std::move(next));
    }
}

void MusicRoomController::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before anything else, so that whatever cancel() triggers finds the controller disposed
    // and set() ignores it. The destructor calls this too, hence the early return for a second
    // call.
    _disposed = true;
    ++_refreshGeneration;
    ++_uploadGeneration;
    if (const auto upload = std::exchange(_activeUpload, nullptr)) {
        upload->cancel();
    }
    detachPlaybackListener();
}
