#pragma once

#include "features/content_rooms/domain/text_chat_cache_scope.h"
#include "features/content_rooms/domain/text_chat_message_bounds.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

// One chat input as it is kept across restarts. An empty text means the room has none.
struct UnsentTextRow {
    QString accountId;
    QString islandId;
    QString buildingId;
    QString text; // as typed, not trimmed
    QDateTime savedAt; // UTC
    std::optional<QString> clientMessageId;

    [[nodiscard]] TextChatCacheScope scope() const { return {accountId, islandId, buildingId}; }
    [[nodiscard]] QString storageKey() const { return scope().storageKey(); }
    // The members in their fixed order: accountId, islandId, buildingId, text, savedAt
    // (ISO-8601 UTC) and clientMessageId when set.
    [[nodiscard]] Json toJson() const;
};

using UnsentTextRowPtr = std::shared_ptr<const UnsentTextRow>;

// The preference "vantrel.contentRooms.unsentText.v1": compact JSON {"version": 1, "entries": [...]},
// rows oldest first, at most 8 rows and 128 KiB.
namespace unsent_text_document {

inline constexpr const char *preferenceKey = "vantrel.contentRooms.unsentText.v1";
inline constexpr int maxRows = 8;
inline constexpr qint64 maxBytes = 131072;
inline constexpr qsizetype maxTextCodePoints = text_chat_bounds::maxTextCodePoints;
inline constexpr qsizetype maxClientMessageIdLength = 128;
inline constexpr qint64 maxAgeMs = 30 * 60 * 1000;

// Stored rows by storage key, in stored order.
using Rows = QList<std::pair<QString, UnsentTextRow>>;

// The text of the rows; FormatError "Text draft size" above maxBytes.
[[nodiscard]] std::string encode(const Rows &rows);
// The live rows of a stored document (none for an absent one); rows 30 minutes old or saved in
// the future are left out. FormatError "Text draft size", "Text draft schema", "Text draft
// count", "Text draft fields" or "Text draft time".
[[nodiscard]] Rows decode(const std::optional<Json> &stored, const QDateTime &now);

} // namespace unsent_text_document
