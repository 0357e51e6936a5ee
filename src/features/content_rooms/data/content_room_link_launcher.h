#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Opens the links and media users posted: only absolute https URLs that name a host and carry no
// user information reach the operating system. A constant object without state.
class ContentRoomLinkLauncher final {
public:
    // The system's URL opener; true when it accepted the URL.
    using OpenUrl = std::function<bool(const QUrl &)>;

    // Without an opener: the desktop's default (the browser or the application registered for it).
    explicit ContentRoomLinkLauncher(OpenUrl open = {});

    // The parsed URL; throws ApiFailure CONTENT_LINK_INVALID "这个链接不安全或无法打开。" otherwise.
    [[nodiscard]] static QUrl requireHttps(const QString &url);
    // Throws the requireHttps failure, or CONTENT_LINK_OPEN_FAILED "暂时无法打开链接。" when the
    // system could not open it.
    void openHttps(const QString &url) const;

private:
    OpenUrl _open;
};
