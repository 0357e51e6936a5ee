#pragma once

#include <QString>
#include <QStringList>

// What the updater needs of the operating system to hand over to an installer.
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;

    // Whether the file carries a valid code signature of the release publisher. Asked before a
    // downloaded or reused installer counts as verified.
    [[nodiscard]] virtual bool verifySignature(const QString &installerPath) = 0;
    // Starts the installer as a process detached from the client; throws when it cannot start.
    virtual void startDetached(const QString &installerPath, const QStringList &arguments) = 0;
    // The platform's cancelable request to exit: the application's exit observers are consulted
    // as on any other exit.
    virtual void requestApplicationExit() = 0;
};
