#pragma once

#include <QList>
#include <QPair>
#include <QString>

struct AppConfig;

// The build configuration in twelve short texts that are safe to show and copy: no scheme, path,
// user information or key ever appears, and no text is empty.
class ClientDiagnostics {
public:
    [[nodiscard]] static ClientDiagnostics fromConfig(const AppConfig &config);

    // The texts by key, in this order: "appVersion", "buildNumber", "environment", "apiHost",
    // "websocketHost", "authMode", "voiceMode", "platform", "localQaProfile", "mediaQaMode",
    // "audioRecordCheck", "audioPlaybackCheck".
    [[nodiscard]] QList<QPair<QString, QString>> toSafeMap() const;

    // A URL's host, with ":port" when the URL names a port other than 80 of http or 443 of
    // https; "invalid" when it does not parse or has no host.
    [[nodiscard]] static QString hostLabel(const QString &url);

    QString appVersion;
    QString buildNumber;
    QString environment;
    QString apiHost;
    QString websocketHost;
    QString authMode;
    QString voiceMode;
    QString platform;
    QString localQaProfile;
    QString mediaQaMode;
    QString audioRecordCheck;
    QString audioPlaybackCheck;

    friend bool operator==(const ClientDiagnostics &, const ClientDiagnostics &) = default;
};
