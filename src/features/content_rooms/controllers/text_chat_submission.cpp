// The sends of TextChatController: input checks, the retry identifiers, the media step and the
// commit.

#include "features/content_rooms/controllers/text_chat_controller.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "features/content_rooms/controllers/content_media_upload.h"
#include "features/content_rooms/data/content_room_retry_draft_store.h"
#include "features/content_rooms/data/unsent_text_document.h"
#include "features/content_rooms/domain/content_room_failure.h"
#include "features/content_rooms/domain/content_room_links.h"
#include "features/content_rooms/domain/content_rooms_repository.h"
#include "features/content_rooms/domain/text_chat_message_bounds.h"
#include "features/media/domain/media_assets_repository.h"
#include "features/media/domain/media_upload_cancellation.h"
#include "features/media/domain/media_upload_source.h"
#include "shared/json/json.h"

#include <QPointer>

namespace {

using content_room_lists::chronological;
using content_room_lists::mergeById;

// Both caption limits are compared with codePointCount after trimming, so outer blanks do not use
// up the allowance.
constexpr int maxLinkCaptionCodePoints = 240;
constexpr int maxMediaCaptionCodePoints = 500;

// Handed to content_room_failure::from beside the caught error, both when the media step fails and
// when createMessage fails.
const QString sendFailed = QStringLiteral("消息发送失败，请重试。");

// The send was superseded while its upload ran: dropped without a trace in the state.
class ContentRoomOperationCancelled final : public std::exception {
public:
    [[nodiscard]] const char *what() const noexcept override { return "Content room operation cancelled."; }
};

// Blank text counts as none: "  hi " gives "hi", while "   " gives nullopt, so neither a request
// nor an intent carries a caption made of spaces.
std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    if (!text) {
        return std::nullopt;
    }
    QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(std::move(trimmed));
}

} // namespace

// The trimmed form serves the check, the request and the intent alike, so " hi " and "hi" share
// the intent "TEXT:hi" and with it the same retry identifiers.
QCoro::Task<bool> TextChatController::sendText(QString text)
{
    const QString trimmed = text.trimmed();
    // Runs before submitMessage, so a refused text starts no new send generation and writes no
    // retry draft.
    if (trimmed.isEmpty() || codePointCount(trimmed) > text_chat_bounds::maxTextCodePoints) {
        co_return reject(QStringLiteral("消息应为 1–2000 个字符。"));
    }
    const RequestBuilder build = [trimmed](const QString &id, const std::optional<QString> &) {
        return CreateTextChatMessageRequest{id, TextChatMessageKind::text, trimmed, std::nullopt, std::nullopt};
    };
    const QString intent = QStringLiteral("TEXT:") + trimmed; // named: no temporary inside the await
    // An empty MediaStep tests false in submitMessage: no upload runs and no progress is shown.
    co_return co_await submitMessage(intent, MediaStep(), build);
}

QCoro::Task<bool> TextChatController::sendLink(std::optional<QString> caption, QString url)
{
    const QString trimmedUrl = url.trimmed();
    const std::optional<QUrl> parsed = content_room_links::safeHttpsUrl(trimmedUrl);
    const std::optional<QString> trimmedCaption = nonEmpty(caption);
    // The link is measured as typed after trimming, in UTF-16 units, and the caption in code
    // points. All three failures share one message.
    if (!parsed || trimmedUrl.size() > content_room_links::maxLinkLength ||
        (trimmedCaption && codePointCount(*trimmedCaption) > maxLinkCaptionCodePoints)) {
        co_return reject(QStringLiteral("请输入安全的 HTTPS 完整链接。"));
    }
    // The normalised address goes into both the request and the intent, so two spellings that
    // normalise alike are one retry.
    const QString normalised = content_room_links::normalised(*parsed);
    const RequestBuilder build = [normalised, trimmedCaption](const QString &id, const std::optional<QString> &) {
        return CreateTextChatMessageRequest{id, TextChatMessageKind::link, trimmedCaption, normalised, std::nullopt};
    };
    // The caption is part of the identity: the same link with another caption is a new message
    // with its own identifiers. Without a caption the intent just ends in the colon.
    const QString intent = QStringLiteral("LINK:") + normalised + u':' + trimmedCaption.value_or(QString());
    co_return co_await submitMessage(intent, MediaStep(), build);
}

QCoro::Task<bool> TextChatController::sendMedia(std::optional<QString> caption, ContentMediaDraft draft,
                                                TextChatMessageKind kind, std::optional<MediaUploadRecovery> recovery)
{
    // With other kinds refused here, the two-way choice of assetKind below cannot mistake one for
    // a video.
    if (kind != TextChatMessageKind::image && kind != TextChatMessageKind::video) {
        co_return reject(QStringLiteral("聊天媒体类型无效。"));
    }
    const std::optional<QString> trimmedCaption = nonEmpty(caption);
    if (trimmedCaption && codePointCount(*trimmedCaption) > maxMediaCaptionCodePoints) {
        co_return reject(QStringLiteral("媒体说明不能超过 500 个字符。"));
    }
    const MediaAssetKind assetKind = kind == TextChatMessageKind::image ? MediaAssetKind::chatImage
                                                                        : MediaAssetKind::chatVideo;
    // For a file identity f1 with no duration and no caption, the intent is the kind name followed
    // by ":f1:0:". The recovery is left out, so resuming an upload keeps the identity of the first
    // attempt.
    const QString intent = textChatMessageKindName(kind) + u':' + draft.fileIdentity + u':' +
                           QString::number(draft.durationMs.value_or(0)) + u':' + trimmedCaption.value_or(QString());
    QPointer<TextChatController> guard(this);
    // A plain function that returns prepareMedia's task, not a coroutine itself. The captures are
    // handed over by value, so the task does not lean on this lambda staying alive.
    const MediaStep step = [guard, draft, assetKind, recovery](quint64 generation) -> QCoro::Task<QString> {
        if (!guard) {
            throw ContentRoomOperationCancelled();
        }
        return guard->prepareMedia(draft, assetKind, generation, recovery);
    };
    const RequestBuilder build = [kind, trimmedCaption](const QString &id, const std::optional<QString> &mediaAssetId) {
        return CreateTextChatMessageRequest{id, kind, trimmedCaption, std::nullopt, mediaAssetId};
    };
    co_return co_await submitMessage(intent, step, build);
}

// Gives true only once createMessage has succeeded. The client id is stored before any upload or
// request and the asset id right after the upload, so a repeat of the same intent continues with
// both instead of starting again.
QCoro::Task<bool> TextChatController::submitMessage(QString intent, MediaStep mediaStep, RequestBuilder build)
{
    // One send at a time: a second call gives false and leaves the state and retry identifiers
    // alone.
    if (!_state.canSend || _state.isSending) {
        co_return false;
    }
    QPointer<TextChatController> guard(this);
    // The number marks this send. After each await it is compared with _sendGeneration, and a
    // difference means that the send was superseded.
    const quint64 generation = ++_sendGeneration;
    beginMutation();
    const QString key = retryDraftKey(intent);
    // A local handle, because the draft is removed after an await that the controller may not
    // survive.
    const auto drafts = _deps.retryDrafts;
    // A repeat of the last intent keeps the identifiers in memory. Another intent takes over its
    // stored draft if there is one, which is how a retry can go on after the controller was
    // rebuilt.
    if (intent != _retryIntent) {
        _retryIntent = intent;
        const std::optional<ContentRoomRetryDraft> stored = drafts->read(key);
        // A stored draft without a client id gets a new one but keeps its asset id.
        _retryClientMessageId = stored && stored->clientMessageId ? stored->clientMessageId
                                                                  : std::optional<QString>(_deps.newClientMessageId());
        _retryMediaAssetId = stored ? stored->mediaAssetId : std::nullopt;
    }
    if (!_retryClientMessageId) {
        _retryClientMessageId = _deps.newClientMessageId();
    }
    const QString clientMessageId = *_retryClientMessageId;
    // Written before the first await, so the id is on record even if this attempt never gets to
    // its end.
    drafts->write(key, {clientMessageId, _retryMediaAssetId});

    TextChatState started = _state;
    started.isSending = true;
    started.actionFailure.reset();
    // A media send starts at 0 even when a kept asset id will skip the upload. The commit step
    // below clears the value.
    started.uploadProgress = mediaStep ? std::optional<int>(0) : std::nullopt;
    set(std::move(started));

    // The guard has to be tested first: _disposed and _sendGeneration are members and cannot be
    // read once the controller is gone.
    const auto stale = [&] { return !guard || _disposed || generation != _sendGeneration; };
    std::optional<QString> mediaAssetId = _retryMediaAssetId;
    // An asset id kept from an earlier attempt skips the upload.
    if (!mediaAssetId && mediaStep) {
        auto prepared = co_await async::attempt(async::invokeTask(mediaStep, generation));
        if (prepared.failed()) {
            if (guard) {
                _committing = false;
            }
            // A superseded send ends without touching the state. The ContentRoomOperationCancelled
            // of prepareMedia also ends here, as it is thrown under the same conditions.
            if (stale()) {
                co_return false;
            }
            TextChatState failed = _state;
            failed.actionFailure = content_room_failure::from(prepared.error(), sendFailed);
            failed.isSending = false;
            failed.uploadProgress.reset();
            set(std::move(failed));
            co_return false;
        }
        if (stale()) {
            co_return false;
        }
        mediaAssetId = prepared.value();
        // Recorded before the commit: if createMessage then fails, the next attempt sends the same
        // asset without uploading again.
        _retryMediaAssetId = mediaAssetId;
        drafts->write(key, {clientMessageId, mediaAssetId});
    }
    // The last point at which a superseded send can stop. Once createMessage is called, its answer
    // is waited for.
    if (stale()) {
        co_return false;
    }

    _activeUpload.reset();
    _committing = true;
    if (_state.uploadProgress) {
        TextChatState committing = _state;
        committing.uploadProgress.reset();
        set(std::move(committing));
    }
    const auto repository = _deps.repository;
    // Taken before the await, since the upload record may have to be forgotten after the
    // controller is gone.
    const auto media = _deps.media;
    const CreateTextChatMessageRequest request = build(clientMessageId, mediaAssetId);
    auto created = co_await async::attempt(repository->createMessage(_deps.islandId, _deps.buildingId, request));
    // The message now exists on the server whatever became of the controller, so the upload record
    // and the stored draft are dealt with before the guard is tested.
    if (created.succeeded()) {
        if (mediaAssetId && media) {
            async::spawn(media->forgetUploadAfterCommit(*mediaAssetId));
        }
        drafts->remove(key); // the store outlives this controller
        if (!guard) {
            co_return true;
        }
        _committing = false;
        clearRetry();
        // Still true, because the message was created, but the timeline state is left to whoever
        // took over.
        if (_disposed || generation != _sendGeneration) {
            co_return true;
        }
        TextChatState sent = _state;
        // _state.messages is read after the await, so messages that came in meanwhile stay in the
        // list.
        sent.messages = chronological(mergeById(QList<TextChatMessage>{created.value()}, _state.messages));
        sent.status = ContentRoomLoadStatus::ready;
        sent.isSending = false;
        sent.uploadProgress.reset();
        set(std::move(sent));
        persistTimeline();
        co_return true;
    }
    if (guard) {
        _committing = false;
    }
    if (stale()) {
        co_return false;
    }
    // The stored draft and the retry identifiers stay in place, so sending the same content again
    // repeats the same client id.
    TextChatState failed = _state;
    failed.actionFailure = content_room_failure::from(created.error(), sendFailed);
    failed.isSending = false;
    failed.uploadProgress.reset();
    set(std::move(failed));
    co_return false;
}

// Runs the upload for one send generation and gives the asset id. Failures are thrown and caught
// by the attempt in submitMessage, which alone turns them into state.
QCoro::Task<QString> TextChatController::prepareMedia(ContentMediaDraft draft, MediaAssetKind assetKind,
                                                      quint64 generation, std::optional<MediaUploadRecovery> recovery)
{
    QPointer<TextChatController> guard(this);
    const auto cancellation = MediaUploadCancellation::create();
    _activeUpload = cancellation;
    // Progress may arrive after the controller has gone or another send has begun, hence the guard
    // here and the generation that onUploadProgress compares.
    const MediaAssetsRepository::OnProgress onProgress = [guard, generation](const MediaUploadProgress &progress) {
        if (guard) {
            guard->onUploadProgress(generation, progress.fraction());
        }
    };
    const auto upload = [&] {
        return uploadContentMedia(_deps.media, cancellation, onProgress, draft, assetKind, _deps.islandId, _deps.buildingId,
                                  recovery, QStringLiteral("CONTENT_MEDIA_COMPLETE_INVALID"),
                                  QStringLiteral("媒体上传未能安全完成。"));
    };
    auto uploaded = co_await async::attempt(async::invokeTask(upload));
    const auto clearActive = [&] {
        // Only this upload's own handle is cleared, as a newer send may already have put its
        // handle in _activeUpload.
        if (guard && _activeUpload == cancellation) {
            _activeUpload.reset();
        }
    };
    if (uploaded.failed()) {
        clearActive();
        std::rethrow_exception(uploaded.error());
    }
    const MediaAsset &asset = uploaded.value();
    // An upload that finishes too late counts as cancelled, so its asset id never enters the retry
    // identifiers of another send.
    if (!guard || _disposed || generation != _sendGeneration) {
        clearActive();
        throw ContentRoomOperationCancelled();
    }
    clearActive();
    co_return asset.id;
}

void TextChatController::onUploadProgress(quint64 generation, double fraction)
{
    if (_disposed || generation != _sendGeneration) {
        return;
    }
    // Rounded to the nearest whole percent: 0.426 gives 43.
    const int percent = int(std::lround(fraction * 100.0));
    // Reports within the same percent change nothing: 0.421 and 0.424 both give 42, and only the
    // first sets the state.
    if (_state.uploadProgress == percent) {
        return;
    }
    TextChatState next = _state;
    next.uploadProgress = percent;
    set(std::move(next));
}
