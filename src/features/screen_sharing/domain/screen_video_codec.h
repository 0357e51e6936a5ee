#pragma once

#include "shared/json/json_fwd.h"

#include <QString>

// The one video codec a share negotiates, fixed per share.
enum class ScreenVideoCodec { h264, vp8 };

// "h264" / "vp8": compared with SDP codec names and lower-cased MIME subtypes.
[[nodiscard]] QString screenVideoCodecName(ScreenVideoCodec codec);
// "H264" / "VP8": the value in service JSON.
[[nodiscard]] const char *screenVideoCodecWireValue(ScreenVideoCodec codec);

// The "videoCodec" of a service record: absent is VP8; anything but "H264" or "VP8" (null too)
// fails with "Unsupported screen video codec.".
[[nodiscard]] ScreenVideoCodec screenVideoCodecFromJson(const Json &map);
