#pragma once

#include "base/async/shared_future.h"
#include "base/async/single_flight.h"
#include "core/network/api_failure.h"
#include "features/content_rooms/controllers/text_chat_state.h"
#include "features/content_rooms/domain/content_room_values.h"
#include "features/content_rooms/media/content_media_draft.h"
#include "features/media/domain/media_upload_recovery.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ContentRoomLinkLauncher;
class ContentRoomRetryDraftStore;
class ContentRoomsRepository;
class MediaAssetsRepository;
class MediaUploadCancellation;
class MusicPlaybackController;
namespace async {
class Scheduler;
}

// The music room of one building as its controller holds it, with the part of the player's
// state that concerns this room; replaced whole on every change.
struct MusicRoomState {
    ContentRoomLoadStatus status = ContentRoomLoadStatus::initial;
    QList<MusicRoomTrack> tracks; // list order, newest first
    bool canUpload = false;
    std::optional<QString> nextCursor;
    std::optional<ApiFailure> failure; // the last list load
    std::optional<ApiFailure> actionFailure; // load more, upload, archive, download, playback
    bool isRefreshing = false;
    bool isLoadingMore = false;
    bool isUploading = false;
    std::optional<int> uploadProgress; // 0..100 while the file uploads
    std::optional<QString> archivingTrackId;
    std::optional<QString> activeTrackId; // this room's track that the player holds
    bool isPlaying = false;
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    double volume = 0.8;
    bool canSkip = false;

    [[nodiscard]] bool isShown() const
    {
        return status == ContentRoomLoadStatus::ready || status == ContentRoomLoadStatus::empty;
    }
};

// The shared playlist of one music room while its panel is open: pages of tracks, submissions
// (the file uploaded as a media asset, then the track created), archives, downloads, and the
// room's requests to the application's one player, whose state it mirrors for this room.
//
// Operations never throw; failures land in `failure` or `actionFailure`. A submission whose
// track creation failed keeps its uploaded asset in a retry draft: the same file, title and
// artist submitted again commit that asset without uploading it again.
class MusicRoomController final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 staleAfterMs = 30'000;

    struct Dependencies {
        QString islandId;
        QString buildingId;
        std::shared_ptr<ContentRoomsRepository> repository;
        std::shared_ptr<MediaAssetsRepository> media;
        std::shared_ptr<MusicPlaybackController> playback;
        std::shared_ptr<const ContentRoomLinkLauncher> linkLauncher; // null: the desktop's opener
        std::shared_ptr<ContentRoomRetryDraftStore> retryDrafts; // null: a store of its own
        std::shared_ptr<async::Scheduler> scheduler;
    };

    explicit MusicRoomController(Dependencies dependencies, QObject *parent = nullptr);
    ~MusicRoomController() override;

    [[nodiscard]] const MusicRoomState &state() const { return _state; }
    [[nodiscard]] bool hasActiveUpload() const { return static_cast<bool>(_activeUpload); }
    [[nodiscard]] bool committing() const { return _committing; }
    [[nodiscard]] const QString &islandId() const { return _deps.islandId; }
    [[nodiscard]] const QString &buildingId() const { return _deps.buildingId; }
    [[nodiscard]] MusicPlaybackController &playback() const { return *_deps.playback; }

    // The first page; a call while one runs queues exactly one more pass and settles with it.
    async::SharedFuture<void> refresh();
    async::SharedFuture<void> refreshIfStale();
    QCoro::Task<void> loadMore();
    QCoro::Task<bool> upload(std::optional<QString> artist, ContentMediaDraft draft, QString title,
                             std::optional<MediaUploadRecovery> recovery = std::nullopt);
    // Cancels the upload at the service too, then drops the submission. Nothing while committing.
    void abortActiveUpload();
    // Drops the running submission; its upload stays resumable. Nothing while committing.
    void cancelActiveWriteWorkflow();
    QCoro::Task<bool> archive(QString trackId);
    QCoro::Task<bool> download(QString trackId);
    QCoro::Task<bool> play(QString trackId);
    QCoro::Task<bool> seek(qint64 positionMs);
    QCoro::Task<bool> setVolume(double volume);
    // Inside the user's input event: the player is primed before anything asynchronous.
    QCoro::Task<bool> playFromUserGesture(QString trackId);
    QCoro::Task<bool> nextFromUserGesture();
    QCoro::Task<bool> previousFromUserGesture();
    void attachPlaybackListener();
    void detachPlaybackListener();
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> drainRefresh();
    QCoro::Task<void> runRefresh();
    QCoro::Task<QString> prepareMusic(ContentMediaDraft draft, quint64 generation,
                                      std::optional<MediaUploadRecovery> recovery);
    QCoro::Task<bool> applyPlaybackAction(QCoro::Task<bool> action);
    void syncPlaybackState();
    void beginMutation();
    void set(MusicRoomState next);
    [[nodiscard]] qint64 nowMs() const;

    Dependencies _deps;
    MusicRoomState _state;
    async::SingleFlight<void> _refresh;
    bool _refreshAgain = false;
    std::optional<qint64> _lastRefreshedAt;
    quint64 _refreshGeneration = 0;
    quint64 _uploadGeneration = 0;
    std::optional<QString> _uploadFingerprint;
    std::optional<QString> _uploadAssetId;
    std::shared_ptr<MediaUploadCancellation> _activeUpload;
    bool _committing = false;
    QMetaObject::Connection _playbackListener;
    bool _disposed = false;
};
