#include "features/client_update/updater/system_installer_launcher.h"

#include "shared/errors/state_error.h"

#include <QGuiApplication>
#include <QProcess>
#include <QWindow>

SystemInstallerLauncher::SystemInstallerLauncher(QString publisherName) : _publisherName(std::move(publisherName)) {}

void SystemInstallerLauncher::startDetached(const QString &installerPath, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(installerPath);
#ifdef Q_OS_WIN
    // The arguments are passed as written ("/DIR=" carries its own quotes); QProcess would
    // escape the quotes otherwise.
    process.setNativeArguments(arguments.join(QLatin1Char(' ')));
#else
    process.setArguments(arguments);
#endif
    if (!process.startDetached()) {
        throw StateError("Installer could not be started.");
    }
}

void SystemInstallerLauncher::requestApplicationExit()
{
    // Closing a top-level window delivers a close event its widget may refuse, so the exit stays
    // cancelable by the same observers as a close by the user.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) {
            window->close();
        }
    }
}
