#pragma once

#include "base/async/shared_future.h"
#include "features/media/domain/media_upload_recovery.h"
#include "features/voice_bubbles/controllers/voice_bubbles_state.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_file_draft.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class MediaAssetsRepository;
class MediaUploadCancellation;
struct MediaUploadProgress;
class VoiceBubbleAudioPlayback;
class VoiceBubbleCreationIntentStore;
class VoiceBubbleCreationReceipts;
class VoiceBubblePlaybackSession;
class VoiceBubblesRepository;
namespace async {
class Scheduler;
}

// One island's voice bubbles and the user's own voice note: the list (loaded once at a time,
// seeded from the island snapshot), archive and light, the selected or recorded audio, its
// upload and its creation exactly once (the receipt is asked for before every create; only the
// stored request is sent again, with its key), and playback of one bubble at a time.
//
// Superseded work is dropped: list loads by the refresh generation, uploads and publications by
// the operation counter and the account the publication began for. A publication that has begun
// cannot be stopped by the user; only disposal or a change of account ends it early.
class VoiceBubblesController final : public QObject {
    Q_OBJECT

public:
    // The signed-in user's id (the media upload account) now, or none.
    using AccountReader = std::function<std::optional<QString>()>;

    struct Dependencies {
        std::shared_ptr<VoiceBubblesRepository> repository;
        std::shared_ptr<VoiceBubbleCreationReceipts> receipts;
        std::shared_ptr<MediaAssetsRepository> mediaAssets;
        std::shared_ptr<VoiceBubbleAudioPlayback> player;
        std::shared_ptr<VoiceBubbleCreationIntentStore> intents; // null: kept in memory
        AccountReader account;
        std::shared_ptr<async::Scheduler> scheduler;
        // Whether a download URL may be played: the media storage's https origin.
        std::function<bool(const QUrl &)> playableUrl;
    };

    static constexpr std::chrono::milliseconds kFreshFor{30000};

    VoiceBubblesController(QString islandId, Dependencies dependencies);
    ~VoiceBubblesController() override;

    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] const VoiceBubblesState &state() const { return _state; }
    [[nodiscard]] bool isPublishing() const { return _publishing; }
    [[nodiscard]] bool hasActiveUpload() const { return static_cast<bool>(_activeCancellation); }
    // An upload or a publication of this controller runs (whatever the state shows).
    [[nodiscard]] bool isWriting() const { return _publishing || _activeCancellation; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }

    // Joins a load that runs. ApiFailures land in the state; other errors reach the callers.
    async::SharedFuture<void> refresh();
    // As refresh, unless the last successful load is less than 30 s old.
    async::SharedFuture<void> refreshIfStale();
    // Shows these bubbles at once; a running load drops its result.
    void replaceFromSnapshot(const QList<VoiceBubble> &bubbles);

    // True when the service accepted the action (also when the reload after it failed).
    QCoro::Task<bool> archive(QString bubbleId);
    QCoro::Task<bool> light(QString bubbleId);

    // What the panel picked, recorded or dropped; nothing while the note is uploaded.
    void selectAudioFile(VoiceBubbleAudioFileDraftPtr draft);
    void startRepresentedRecording();
    void discardRepresentedRecording();

    // Uploads the draft (or resumes the unfinished upload of `recovery`) and publishes it; true
    // once the bubble is published. False at once while another upload or publication runs.
    QCoro::Task<bool> createFromAudioFile(std::optional<QString> caption, VoiceBubbleAudioFileDraftPtr draft,
                                          std::optional<MediaUploadRecovery> recovery = std::nullopt);
    // Stops the running upload locally; it stays resumable. Nothing during a publication.
    void cancelActiveWriteWorkflow();
    // Also asks the media service to cancel the upload.
    void abortActiveUpload();

    // Plays the bubble, or stops it when it plays; one bubble at a time.
    QCoro::Task<bool> togglePlayback(QString bubbleId);
    QCoro::Task<void> stopPlayback();

    void dispose();

    // Ends when the records of the last published upload are forgotten (at once when none is).
    [[nodiscard]] async::SharedFuture<void> uploadCleanup() const
    {
        return _uploadCleanup ? _uploadCleanup->whenSettled() : async::SharedFuture<void>::ready();
    }

signals:
    void changed();

private:
    friend class VoiceBubblePlaybackSession;

    void setState(VoiceBubblesState state);
    QCoro::Task<void> runRefresh(quint64 generation);
    QCoro::Task<bool> mutateBubble(QString bubbleId, VoiceBubbleAction action);
    [[nodiscard]] bool ownsPendingPublication(const VoiceBubbleAudioFileDraft &draft) const;
    VoiceBubblePlaybackSession &playback();

    // Upload and publication (voice_bubble_upload_workflow.cpp, voice_bubble_publication.cpp).
    QCoro::Task<bool> uploadAudio(std::optional<QString> caption, VoiceBubbleAudioFileDraftPtr draft,
                                  std::optional<MediaUploadRecovery> recovery);
    QCoro::Task<void> uploadThenPublish(std::optional<QString> caption, VoiceBubbleAudioFileDraftPtr draft,
                                        std::optional<MediaUploadRecovery> recovery, quint64 operation,
                                        std::shared_ptr<MediaUploadCancellation> cancellation);
    void onUploadProgress(quint64 operation, const MediaUploadProgress &progress);
    QCoro::Task<void> publishVoiceAsset(QString account, QString assetId, std::optional<QString> caption,
                                        VoiceBubbleAudioFileDraftPtr draft, bool newIntentAllowed, quint64 operation);
    void ensureOperationCurrent(quint64 operation) const;
    void ensurePublicationCurrent(const QString &account, quint64 operation) const;
    [[nodiscard]] ApiFailure publicationFailure(const ApiFailure &failure) const;
    QCoro::Task<void> acceptKeyedPublication(VoiceBubble bubble, quint64 operation, QString account, QString key);
    QCoro::Task<void> acceptPublication(VoiceBubble bubble, quint64 operation);

    QString _islandId;
    Dependencies _deps;
    VoiceBubblesState _state;
    bool _disposed = false;

    // The list.
    std::optional<async::SharedFuture<void>> _inFlight;
    quint64 _refreshGeneration = 0;
    std::optional<std::chrono::milliseconds> _lastLoadAt;

    // The user's note.
    VoiceBubbleAudioFileDraftPtr _represented;
    std::optional<async::SharedFuture<void>> _uploadCleanup;
    std::shared_ptr<MediaUploadCancellation> _activeCancellation;
    bool _publishing = false;
    // The asset whose publication began and is not yet accepted, with the account, the draft
    // (its duration) and the caption it began with.
    std::optional<QString> _pendingAssetId;
    std::optional<QString> _pendingAccount;
    VoiceBubbleAudioFileDraftPtr _pendingDraft;
    std::optional<QString> _pendingCaption;
    bool _createMayHaveBeenSent = false;
    quint64 _operation = 0;

    std::unique_ptr<VoiceBubblePlaybackSession> _playback;
};
