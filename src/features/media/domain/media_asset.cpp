/*
 * Converts the media asset enums to names and wire text, and reads wire text back. The conversions
 * to text index the tables below by enum value, so each table must keep the order in which its
 * enum declares its values. Reading ignores case and turns text it does not know into `unknown`
 * instead of failing.
 */
#include "features/media/domain/media_asset.h"

#include "shared/json/json.h"

namespace {

// `unknown` has to stay last, because mediaAssetKindFromWire() searches the entries before it.
constexpr const char *kKindNames[] = {"avatar", "voiceBubble", "image", "chatImage", "chatVideo", "musicTrack", "unknown"};
constexpr const char *kKindWire[] = {"AVATAR", "VOICE_BUBBLE", "IMAGE", "CHAT_IMAGE", "CHAT_VIDEO", "MUSIC_TRACK", "UNKNOWN"};
constexpr const char *kStatusNames[] = {"pending", "completed", "failed", "deleted", "unknown"};
// Used for reading only, so it has no entry for `unknown`.
constexpr const char *kStatusWire[] = {"PENDING", "COMPLETED", "FAILED", "DELETED"};
constexpr const char *kUploadModeNames[] = {"local", "mock", "localMock", "objectStorage", "unknown"};
constexpr const char *kDownloadModeNames[] = {"localMock", "objectStorage", "unknown"};

// The index is not checked against N; a new enum value needs its table entry first.
template <size_t N>
QString nameOf(const char *const (&names)[N], int index)
{
    return QString::fromLatin1(names[index]);
}

// Expects text that is already in lower case.
bool isLocalMockForm(const QString &lower)
{
    return lower == u"local_mock" || lower == u"local-mock" || lower == u"localmock";
}

bool isObjectStorageForm(const QString &lower)
{
    return lower == u"object_storage" || lower == u"object-storage" || lower == u"objectstorage";
}

} // namespace

QString toString(MediaAssetKind kind)
{
    return QStringLiteral("MediaAssetKind.") + nameOf(kKindNames, static_cast<int>(kind));
}

QString toString(MediaAssetStatus status)
{
    return QStringLiteral("MediaAssetStatus.") + nameOf(kStatusNames, static_cast<int>(status));
}

QString toString(MediaAssetUploadMode mode)
{
    return QStringLiteral("MediaAssetUploadMode.") + nameOf(kUploadModeNames, static_cast<int>(mode));
}

QString toString(MediaAssetDownloadMode mode)
{
    return QStringLiteral("MediaAssetDownloadMode.") + nameOf(kDownloadModeNames, static_cast<int>(mode));
}

QString mediaAssetKindName(MediaAssetKind kind)
{
    return nameOf(kKindNames, static_cast<int>(kind));
}

QString mediaAssetKindToWire(MediaAssetKind kind)
{
    return nameOf(kKindWire, static_cast<int>(kind));
}

// For example, "chat_image" becomes "CHAT_IMAGE", matches entry 3 and gives chatImage. "UNKNOWN"
// is not searched for but ends in the same result.
MediaAssetKind mediaAssetKindFromWire(QStringView text)
{
    const QString upper = text.toString().toUpper();
    for (int i = 0; i < static_cast<int>(MediaAssetKind::unknown); ++i) {
        if (upper == QLatin1String(kKindWire[i])) {
            return static_cast<MediaAssetKind>(i);
        }
    }
    return MediaAssetKind::unknown;
}

MediaAssetStatus mediaAssetStatusFromWire(QStringView text)
{
    const QString upper = text.toString().toUpper();
    // The bound is the length of kStatusWire and must grow with it.
    for (int i = 0; i < 4; ++i) {
        if (upper == QLatin1String(kStatusWire[i])) {
            return static_cast<MediaAssetStatus>(i);
        }
    }
    return MediaAssetStatus::unknown;
}

// "local", "mock" and the joined forms are three different modes: "LOCAL-MOCK" gives localMock,
// not local.
MediaAssetUploadMode mediaAssetUploadModeFromWire(QStringView text)
{
    const QString lower = text.toString().toLower();
    if (lower == u"local") {
        return MediaAssetUploadMode::local;
    }
    if (lower == u"mock") {
        return MediaAssetUploadMode::mock;
    }
    if (isLocalMockForm(lower)) {
        return MediaAssetUploadMode::localMock;
    }
    if (isObjectStorageForm(lower)) {
        return MediaAssetUploadMode::objectStorage;
    }
    return MediaAssetUploadMode::unknown;
}

// Downloads have no separate local or mock mode, so "local" alone gives unknown here.
MediaAssetDownloadMode mediaAssetDownloadModeFromWire(QStringView text)
{
    const QString lower = text.toString().toLower();
    if (isLocalMockForm(lower)) {
        return MediaAssetDownloadMode::localMock;
    }
    if (isObjectStorageForm(lower)) {
        return MediaAssetDownloadMode::objectStorage;
    }
    return MediaAssetDownloadMode::unknown;
}

// Leaves this request unchanged and returns a copy whose metadata is replaced, not merged.
PrepareMediaAssetRequest PrepareMediaAssetRequest::withClientMetadata(const Json &metadata) const
{
    PrepareMediaAssetRequest copy = *this;
    copy.clientMetadata = std::make_shared<const Json>(metadata);
    return copy;
}
