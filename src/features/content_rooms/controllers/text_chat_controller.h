#pragma once

#include "base/async/shared_future.h"
#include "base/async/single_flight.h"
#include "features/content_rooms/controllers/text_chat_state.h"
#include "features/content_rooms/data/text_chat_timeline_cache_store.h"
#include "features/content_rooms/domain/text_chat_cache_scope.h"
#include "features/content_rooms/media/content_media_draft.h"
#include "features/media/domain/media_upload_recovery.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ContentRoomRetryDraftStore;
class ContentRoomsRepository;
class MediaAssetsRepository;
class MediaUploadCancellation;
namespace async {
class Scheduler;
}

// The text chat of one building for the signed-in account: the newest page and older ones, sends
// of text, links and media that create each message at most once, archives, the reader's
// position, and the timeline written to the session cache whenever it is shown.
//
// Operations never throw: failures end up in state() (`failure` for loading, `actionFailure` for
// the user's actions). A failed send keeps its retry draft, so sending the same content again
// reuses its client message id and an upload already done. Late results of superseded work are
// dropped: the refresh generation moves with every refresh, send, archive and dispose; the send
// generation with every send, cancel and dispose.
class TextChatController final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 staleAfterMs = 30'000;

    struct Dependencies {
        QString islandId;
        QString buildingId;
        std::optional<TextChatCacheScope> scope; // none: nothing is cached
        std::optional<TextChatTimelineSnapshot> snapshot;
        std::shared_ptr<ContentRoomsRepository> repository;
        std::shared_ptr<MediaAssetsRepository> media;
        std::shared_ptr<ContentRoomRetryDraftStore> retryDrafts; // null: a store of its own
        std::shared_ptr<TextChatTimelineCacheStore> cache;
        std::shared_ptr<async::Scheduler> scheduler;
        // A fresh client message id; by default a random UUID v4.
        std::function<QString()> newClientMessageId;
    };

    explicit TextChatController(Dependencies dependencies, QObject *parent = nullptr);
    ~TextChatController() override;

    [[nodiscard]] const TextChatState &state() const { return _state; }
    [[nodiscard]] const std::optional<TextChatViewportSnapshot> &viewport() const { return _viewport; }
    // A refresh has applied its result or its failure.
    [[nodiscard]] bool synced() const { return _synced; }
    // The create request of a send is in flight.
    [[nodiscard]] bool committing() const { return _committing; }
    [[nodiscard]] bool hasActiveUpload() const { return static_cast<bool>(_activeUpload); }
    [[nodiscard]] const std::optional<TextChatCacheScope> &cacheScope() const { return _deps.scope; }
    [[nodiscard]] const QString &islandId() const { return _deps.islandId; }
    [[nodiscard]] const QString &buildingId() const { return _deps.buildingId; }

    // The newest page, one run at a time: a call while one runs queues exactly one more run and
    // settles with the whole loop.
    async::SharedFuture<void> refresh();
    // The running refresh, or a new one when the last is 30 s old or more (or none happened).
    async::SharedFuture<void> refreshIfStale();
    QCoro::Task<void> loadMore();
    QCoro::Task<bool> sendText(QString text);
    QCoro::Task<bool> sendLink(std::optional<QString> caption, QString url);
    // `kind` is image or video; `recovery` an unfinished upload of the same file to continue.
    QCoro::Task<bool> sendMedia(std::optional<QString> caption, ContentMediaDraft draft, TextChatMessageKind kind,
                                std::optional<MediaUploadRecovery> recovery = std::nullopt);
    QCoro::Task<bool> archive(QString messageId);
    // Cancels the running upload at the service too, then drops the send.
    void abortActiveUpload();
    // Drops the running send; its upload stays resumable. Nothing while committing.
    void cancelActiveWriteWorkflow();
    void saveViewport(bool atBottom, double offset);
    void dispose();

signals:
    void changed();

private:
    using MediaStep = std::function<QCoro::Task<QString>(quint64 generation)>;
    using RequestBuilder = std::function<CreateTextChatMessageRequest(const QString &clientMessageId,
                                                                      const std::optional<QString> &mediaAssetId)>;

    QCoro::Task<void> drainRefresh();
    QCoro::Task<void> runRefresh();
    QCoro::Task<bool> submitMessage(QString intent, MediaStep mediaStep, RequestBuilder build);
    QCoro::Task<QString> prepareMedia(ContentMediaDraft draft, MediaAssetKind assetKind, quint64 generation,
                                      std::optional<MediaUploadRecovery> recovery);
    void onUploadProgress(quint64 generation, double fraction);
    bool reject(const QString &message);
    void set(TextChatState next);
    void beginMutation();
    void persistTimeline();
    void clearRetry();
    [[nodiscard]] QString retryDraftKey(const QString &intent) const;
    [[nodiscard]] qint64 wallNowMs() const;

    Dependencies _deps;
    TextChatState _state;
    std::optional<TextChatViewportSnapshot> _viewport;
    bool _synced = false;
    bool _disposed = false;
    quint64 _refreshGeneration = 0;
    quint64 _sendGeneration = 0;
    async::SingleFlight<void> _refresh;
    bool _refreshQueued = false;
    std::optional<qint64> _lastRefreshMs;
    std::optional<QString> _retryIntent;
    std::optional<QString> _retryClientMessageId;
    std::optional<QString> _retryMediaAssetId;
    std::shared_ptr<MediaUploadCancellation> _activeUpload;
    bool _committing = false;
};
