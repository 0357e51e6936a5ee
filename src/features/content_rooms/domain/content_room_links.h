#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The one rule for every outside URL the content rooms open, send, save from or keep: it parses
// strictly, its scheme is https, it names a host and carries no user information.
namespace content_room_links {

inline constexpr qsizetype maxLinkLength = 2048; // UTF-16 code units

// The parsed URL, or none when the text breaks the rule. The text is taken as it is.
[[nodiscard]] std::optional<QUrl> safeHttpsUrl(const QString &text);
// The URL written back as text, as it is sent.
[[nodiscard]] QString normalised(const QUrl &url);

} // namespace content_room_links
