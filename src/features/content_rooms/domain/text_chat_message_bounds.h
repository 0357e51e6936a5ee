#pragma once

#include "shared/time/media_time.h"

#include <QString>

// What one chat message may hold: the bounds of the service's contract, applied where a message
// comes in (the answer's decoder), where it is kept (the timeline cache) and where one is written
// (the composer and the send checks), so that whatever is accepted can be kept and read back.
// Lengths are UTF-16 code units unless they say code points.
namespace text_chat_bounds {

inline constexpr qsizetype maxTextCodePoints = 2000;
inline constexpr qsizetype maxIdLength = 256;         // the message's id, the author's member id
inline constexpr qsizetype maxDisplayNameLength = 200;
inline constexpr qsizetype maxMediaIdLength = 512;    // a media asset's id, the author's avatar
inline constexpr qsizetype maxMediaWordLength = 64;   // a media summary's kind and status
inline constexpr qsizetype maxMimeTypeLength = 128;
inline constexpr qint64 maxMediaBytes = 1'073'741'824;
inline constexpr qint64 maxMediaDurationMs = media_time::maxDurationMs;
inline constexpr qsizetype maxEnumNameLength = 24;    // the kind's and the status's value names

} // namespace text_chat_bounds

// Unicode code points of the text (a surrogate pair counts once).
[[nodiscard]] qsizetype codePointCount(const QString &text);
