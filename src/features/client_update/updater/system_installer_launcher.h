#pragma once

#include "features/client_update/updater/installer_launcher.h"

// The launcher of this operating system. On Windows the signature is checked with WinVerifyTrust
// and the signer must be `publisherName` (system_installer_launcher_win.cpp); elsewhere no code
// signature can be checked, so no installer is accepted (system_installer_launcher_posix.cpp).
class SystemInstallerLauncher final : public InstallerLauncher {
public:
    explicit SystemInstallerLauncher(QString publisherName);

    [[nodiscard]] bool verifySignature(const QString &installerPath) override;
    void startDetached(const QString &installerPath, const QStringList &arguments) override;
    void requestApplicationExit() override;

private:
    QString _publisherName;
};
