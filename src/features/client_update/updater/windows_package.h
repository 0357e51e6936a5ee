#pragma once

#include "shared/json/json.h"

#include <QString>
#include <QUrl>

// The Windows entry of the release manifest: one installer, named by its own version, build,
// source commit and digest.
struct WindowsPackage {
    QString version;
    int buildNumber = 1;
    qint64 sizeBytes = 1;
    QString sha256; // 64 lower-case hexadecimal digits
    QUrl url;

    friend bool operator==(const WindowsPackage &, const WindowsPackage &) = default;
};

// The release manifest "/releases/closed-beta/latest.json" of the release download origin.
namespace windows_release_manifest {

inline constexpr const char *path = "/releases/closed-beta/latest.json";

// The Windows package of a manifest body. A body that is not an object, or whose schema, channel
// or Windows entry is missing or different, throws ClientUpdateActionException
// "更新信息暂时无法读取。"; a Windows entry that breaks a field or address rule throws
// ClientUpdateActionException "更新包信息无效，请稍后重试。". The installer address must use the
// scheme, host and port of `releaseOrigin`.
[[nodiscard]] WindowsPackage parse(const Json &body, const QUrl &releaseOrigin);

} // namespace windows_release_manifest
