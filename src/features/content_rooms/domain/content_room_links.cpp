#include "features/content_rooms/domain/content_room_links.h"

namespace content_room_links {

std::optional<QUrl> safeHttpsUrl(const QString &text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) {
        return std::nullopt;
    }
    // "https://@host" has an empty user part: still user information in the text.
    if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@')) {
        return std::nullopt;
    }
    return url;
}

QString normalised(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

} // namespace content_room_links
