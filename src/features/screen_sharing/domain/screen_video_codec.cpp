/*
 * Converts the codec between its enum value and its two spellings, and reads the service spelling
 * back from a record.
 */
#include "features/screen_sharing/domain/screen_video_codec.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"

QString screenVideoCodecName(ScreenVideoCodec codec)
{
    return codec == ScreenVideoCodec::h264 ? QStringLiteral("h264") : QStringLiteral("vp8");
}

const char *screenVideoCodecWireValue(ScreenVideoCodec codec)
{
    return codec == ScreenVideoCodec::h264 ? "H264" : "VP8";
}

ScreenVideoCodec screenVideoCodecFromJson(const Json &map)
{
    // On a non-object, find is not called and the iterator is only a placeholder; the next test
    // rejects that case before found is used.
    const auto found = map.is_object() ? map.find("videoCodec") : map.end();
    if (!map.is_object() || found == map.end()) {
        return ScreenVideoCodec::vp8;
    }
    if (found->is_string()) {
        // Matching is case-sensitive, so "h264" reaches the throw just as a number does.
        const auto &text = found->get_ref<const std::string &>();
        if (text == "H264") {
            return ScreenVideoCodec::h264;
        }
        if (text == "VP8") {
            return ScreenVideoCodec::vp8;
        }
    }
    throw FormatError("Unsupported screen video codec.");
}
