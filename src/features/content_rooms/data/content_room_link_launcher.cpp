/*
 * Stands between posted links and the desktop: openHttps() hands the opener the QUrl that
 * requireHttps() parsed and accepted, not the raw string, and turns a refusal by either into an
 * ApiFailure.
 */
#include "features/content_rooms/data/content_room_link_launcher.h"

#include "core/network/api_failure.h"
#include "features/content_rooms/domain/content_room_links.h"

#include <QDesktopServices>

ContentRoomLinkLauncher::ContentRoomLinkLauncher(OpenUrl open) : _open(std::move(open))
{
    // Calling an empty std::function throws, so a default is put in here and openHttps() needs no
    // check.
    if (!_open) {
        _open = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    }
}

QUrl ContentRoomLinkLauncher::requireHttps(const QString &url)
{
    if (const std::optional<QUrl> parsed = content_room_links::safeHttpsUrl(url)) {
        return *parsed;
    }
    throw ApiFailure(ApiFailureKind::validation, QStringLiteral("CONTENT_LINK_INVALID"),
                     QStringLiteral("这个链接不安全或无法打开。"));
}

void ContentRoomLinkLauncher::openHttps(const QString &url) const
{
    const QUrl parsed = requireHttps(url);
    if (!_open(parsed)) {
        throw ApiFailure(ApiFailureKind::unknown, QStringLiteral("CONTENT_LINK_OPEN_FAILED"),
                         QStringLiteral("暂时无法打开链接。"));
    }
}
