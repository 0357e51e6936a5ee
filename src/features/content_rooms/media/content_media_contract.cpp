/*
 * Decides whether a local file may be attached, from its name, size and duration alone; no file is
 * opened here. The name's ending gives the MIME type, the kind's rules give the accepted types and
 * limits, and the validation compares the two and throws on the first rule broken. The rules are
 * shared constants, so callers may hold references to them.
 */
#include "features/content_rooms/media/content_media_contract.h"

#include "core/network/api_failure.h"

#include <array>

namespace {

struct Ending {
    const char *ending;
    const char *mimeType;
};

// The dot belongs to the ending, so "photojpg" has no type. No ending is the tail of another, so
// the order of the rows does not affect the result.
constexpr std::array<Ending, 14> endings{{
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".webp", "image/webp"},
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".webm", "video/webm"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".mp3", "audio/mpeg"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/mp4"},
    {".wav", "audio/wav"},
    {".flac", "audio/flac"},
}};

[[noreturn]] void refuse(const char *code, const QString &message)
{
    throw ApiFailure(ApiFailureKind::validation, QString::fromLatin1(code), message);
}

} // namespace

const ContentMediaKindRules &contentMediaKindRules(ContentMediaKind kind)
{
    // Built on the first call and kept for the life of the process, which lets a coroutine hold
    // the returned reference across a suspension. The values follow the field order of
    // ContentMediaKindRules: here 10 MiB and no duration limit.
    static const ContentMediaKindRules image{
        QStringLiteral("聊天图片"),
        {QStringLiteral("image/jpeg"), QStringLiteral("image/png"), QStringLiteral("image/webp")},
        {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp")},
        {QStringLiteral("image/jpeg"), QStringLiteral("image/png"), QStringLiteral("image/webp")},
        QStringLiteral("图片"),
        10'485'760,
        std::nullopt};
    // 25 MiB and 300'000 ms, which is five minutes.
    static const ContentMediaKindRules video{
        QStringLiteral("聊天视频"),
        {QStringLiteral("video/mp4"), QStringLiteral("video/webm")},
        {QStringLiteral("mp4"), QStringLiteral("webm")},
        {QStringLiteral("video/mp4"), QStringLiteral("video/webm")},
        QStringLiteral("视频"),
        26'214'400,
        300'000};
    // 100 MiB and ten minutes.
    static const ContentMediaKindRules music{
        QStringLiteral("音乐"),
        {QStringLiteral("audio/webm"), QStringLiteral("audio/ogg"), QStringLiteral("audio/mpeg"),
         QStringLiteral("audio/mp4"), QStringLiteral("audio/wav"), QStringLiteral("audio/flac")},
        {QStringLiteral("webm"), QStringLiteral("ogg"), QStringLiteral("mp3"), QStringLiteral("m4a"),
         QStringLiteral("wav"), QStringLiteral("flac")},
        {QStringLiteral("audio/webm"), QStringLiteral("audio/ogg"), QStringLiteral("audio/mpeg"),
         QStringLiteral("audio/mp4"), QStringLiteral("audio/wav"), QStringLiteral("audio/flac")},
        QStringLiteral("音乐"),
        104'857'600,
        600'000};
    switch (kind) {
    case ContentMediaKind::chatImage: return image;
    case ContentMediaKind::chatVideo: return video;
    case ContentMediaKind::musicTrack: return music;
    }
    // Reached only by a value outside the enum, as the switch covers all three kinds.
    return image;
}

std::optional<QString> contentRoomMimeTypeForName(const QString &name)
{
    // "CLIP.MP4" gives video/mp4, and "a.png.webm" gives video/webm because only the end of the
    // name counts.
    const QString lower = name.toLower();
    for (const Ending &ending : endings) {
        if (lower.endsWith(QLatin1String(ending.ending))) {
            return QString::fromLatin1(ending.mimeType);
        }
    }
    return std::nullopt;
}

std::optional<QString> resolveContentRoomMimeType(const QString &name)
{
    return contentRoomMimeTypeForName(name);
}

void validateContentMedia(const QStringList &acceptedTypes, const QString &label, qint64 maxBytes,
                          const QString &mimeType, qint64 sizeBytes, std::optional<qint64> durationMs,
                          std::optional<qint64> maxDurationMs)
{
    if (!acceptedTypes.contains(mimeType)) {
        refuse("CONTENT_MEDIA_TYPE_UNSUPPORTED", QStringLiteral("这个") + label + QStringLiteral("格式暂不支持。"));
    }
    // Both bounds are inclusive: an image of 10'485'760 bytes passes, one byte more or an empty
    // file is refused.
    if (sizeBytes < 1 || sizeBytes > maxBytes) {
        refuse("CONTENT_MEDIA_SIZE_INVALID", label + QStringLiteral("文件为空或超过大小限制。"));
    }
    // Without a limit the duration is ignored even if given. The picker relies on this to check
    // type and size before the duration is known.
    if (!maxDurationMs) {
        return;
    }
    // With a limit set, a missing duration is refused just like one that is too long.
    if (!durationMs || *durationMs < 1 || *durationMs > *maxDurationMs) {
        refuse("CONTENT_MEDIA_DURATION_INVALID", label + QStringLiteral("时长无法读取或超过限制。"));
    }
}
