/*
 * Turns the user's choice of a file into a checked draft. The three public pick methods lead into
 * pick(), which awaits the dialog and passes the path to draftOf(); that checks, probes where the
 * kind has a duration limit, checks again and hashes. Cheap checks come first, so a file of the
 * wrong type or size is refused before its content is read. The coroutines keep what they need in
 * their own frames while suspended.
 */
#include "features/content_rooms/media/content_room_media_picker.h"

#include "core/network/api_failure.h"
#include "features/content_rooms/media/media_duration_probe.h"
#include "features/media/domain/media_upload_source.h"

#include <QFileInfo>

namespace {

// Turns an unrecognised ending into a refusal, so what it returns is a type from the table, though
// not yet one the kind accepts.
QString resolvedType(const QString &fileName, const ContentMediaKindRules &rules)
{
    const std::optional<QString> type = resolveContentRoomMimeType(fileName);
    if (!type) {
        throw ApiFailure(ApiFailureKind::validation, QStringLiteral("CONTENT_MEDIA_TYPE_UNSUPPORTED"),
                         QStringLiteral("无法识别这个") + rules.label + QStringLiteral("文件。"));
    }
    return *type;
}

} // namespace

ContentRoomMediaPicker::ContentRoomMediaPicker(ChooseFile chooseFile, std::shared_ptr<MediaDurationProbe> probe)
    : _chooseFile(std::move(chooseFile)), _probe(std::move(probe))
{
}

QCoro::Task<std::optional<ContentMediaDraft>> ContentRoomMediaPicker::pickChatImage() const
{
    return pick(ContentMediaKind::chatImage, {});
}

QCoro::Task<std::optional<ContentMediaDraft>> ContentRoomMediaPicker::pickChatVideo() const
{
    return pick(ContentMediaKind::chatVideo, {});
}

QCoro::Task<std::optional<ContentMediaDraft>> ContentRoomMediaPicker::pickMusicTrack(std::function<void()> onProcessing) const
{
    return pick(ContentMediaKind::musicTrack, std::move(onProcessing));
}

QCoro::Task<std::optional<ContentMediaDraft>> ContentRoomMediaPicker::pick(ContentMediaKind kind,
                                                                           std::function<void()> onProcessing) const
{
    const ContentRoomMediaPicker self = *this; // the picker is a value; the caller's may go
    const std::optional<QString> path = co_await self._chooseFile(kind);
    // Cancelling is no error: the result is none and onProcessing does not run.
    if (!path) {
        co_return std::nullopt;
    }
    if (onProcessing) {
        onProcessing();
    }
    // Awaiting here, instead of handing the task on, keeps this frame and the copied picker alive
    // until the draft is done.
    co_return co_await self.draftOf(kind, *path);
}

QCoro::Task<ContentMediaDraft> ContentRoomMediaPicker::draftOf(ContentMediaKind kind, QString path) const
{
    const ContentMediaKindRules &rules = contentMediaKindRules(kind);
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    std::optional<qint64> durationMs;
    if (rules.maxDurationMs) {
        // Type and size before the file is opened for probing.
        validateContentMedia(rules.acceptedTypes, rules.label, rules.maxBytes, resolvedType(fileName, rules), info.size());
        // The copied pointer keeps the probe alive during the wait. After it the coroutine uses
        // only its parameters and locals.
        const auto probe = _probe;
        durationMs = co_await probe->durationMs(path);
    }
    const QString mimeType = resolvedType(fileName, rules);
    // A new QFileInfo reads the size again, since the earlier one may hold a cached value and the
    // file can change during the probe. For images this is the first and only check.
    const qint64 size = QFileInfo(path).size();
    validateContentMedia(rules.acceptedTypes, rules.label, rules.maxBytes, mimeType, size, durationMs,
                         rules.maxDurationMs);
    ContentMediaDraft draft;
    // The source is given the same size that was just validated and that the draft reports.
    draft.source = mediaFileSource(path, size);
    draft.fileIdentity = co_await draft.source->identity();
    draft.fileName = fileName;
    draft.mimeType = mimeType;
    draft.sizeBytes = size;
    draft.durationMs = durationMs;
    co_return draft;
}
