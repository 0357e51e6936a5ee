/*
 * Translates message kinds and item statuses between their enum values, the service's upper-case
 * words and the lower-case names used for storage. Two constant tables hold a row for each enum
 * value, and the functions below work from them: the readers scan the rows for a matching text,
 * the writers index a row by the enum's number. The two directions therefore agree only while row
 * order and declaration order are the same.
 */
#include "features/content_rooms/domain/content_room_values.h"

#include <array>

namespace {

struct KindRow {
    TextChatMessageKind kind;
    const char16_t *wire;
    const char16_t *name;
};

// Row order must follow the declaration of TextChatMessageKind: link has the number 3, so at(3)
// must be its row. A kind added to the enum without a row makes at() throw std::out_of_range when
// it is written.
constexpr std::array<KindRow, 5> kindRows{{
    {TextChatMessageKind::text, u"TEXT", u"text"},
    {TextChatMessageKind::image, u"IMAGE", u"image"},
    {TextChatMessageKind::video, u"VIDEO", u"video"},
    {TextChatMessageKind::link, u"LINK", u"link"},
    {TextChatMessageKind::unknown, u"UNKNOWN", u"unknown"},
}};

struct StatusRow {
    ContentRoomItemStatus status;
    const char16_t *wire;
    const char16_t *name;
};

// The same order rule holds here: archived has the number 1 and is the second row.
constexpr std::array<StatusRow, 3> statusRows{{
    {ContentRoomItemStatus::active, u"ACTIVE", u"active"},
    {ContentRoomItemStatus::archived, u"ARCHIVED", u"archived"},
    {ContentRoomItemStatus::unknown, u"UNKNOWN", u"unknown"},
}};

} // namespace

TextChatMessageKind textChatMessageKindFromWire(QStringView text)
{
    // "Image" becomes "IMAGE" and matches; " image" keeps its space and ends as unknown.
    const QString upper = text.toString().toUpper();
    for (const KindRow &row : kindRows) {
        if (row.kind != TextChatMessageKind::unknown && upper == QStringView(row.wire)) {
            return row.kind;
        }
    }
    return TextChatMessageKind::unknown;
}

ContentRoomItemStatus contentRoomItemStatusFromWire(QStringView text)
{
    const QString upper = text.toString().toUpper();
    for (const StatusRow &row : statusRows) {
        if (row.status != ContentRoomItemStatus::unknown && upper == QStringView(row.wire)) {
            return row.status;
        }
    }
    return ContentRoomItemStatus::unknown;
}

QString textChatMessageKindToWire(TextChatMessageKind kind)
{
    return QString::fromUtf16(kindRows.at(static_cast<std::size_t>(kind)).wire);
}

QString textChatMessageKindName(TextChatMessageKind kind)
{
    return QString::fromUtf16(kindRows.at(static_cast<std::size_t>(kind)).name);
}

QString contentRoomItemStatusName(ContentRoomItemStatus status)
{
    return QString::fromUtf16(statusRows.at(static_cast<std::size_t>(status)).name);
}

std::optional<TextChatMessageKind> textChatMessageKindFromName(QStringView name)
{
    // The unknown row takes part here, so "unknown" reads back as a value, while "Text" or an
    // empty name gives none.
    for (const KindRow &row : kindRows) {
        if (name == QStringView(row.name)) {
            return row.kind;
        }
    }
    return std::nullopt;
}

std::optional<ContentRoomItemStatus> contentRoomItemStatusFromName(QStringView name)
{
    for (const StatusRow &row : statusRows) {
        if (name == QStringView(row.name)) {
            return row.status;
        }
    }
    return std::nullopt;
}

QString toString(TextChatMessageKind kind)
{
    return QStringLiteral("TextChatMessageKind.") + textChatMessageKindName(kind);
}

QString toString(ContentRoomItemStatus status)
{
    return QStringLiteral("ContentRoomItemStatus.") + contentRoomItemStatusName(status);
}
