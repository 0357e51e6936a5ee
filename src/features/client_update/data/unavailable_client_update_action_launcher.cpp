/*
 * Both calls are coroutines that suspend nowhere: the version query yields nothing, and the launch
 * hands its refusal to whoever awaits the task.
 */
#include "features/client_update/data/unavailable_client_update_action_launcher.h"

const QString UnavailableClientUpdateActionLauncher::unavailableMessage =
    QStringLiteral("此设备暂不支持自动安装更新，请从下载页获取最新版本。");

QCoro::Task<std::optional<ClientReleaseVersion>> UnavailableClientUpdateActionLauncher::newerVersion(
    const ClientReleasePolicy &)
{
    co_return std::nullopt;
}

QCoro::Task<void> UnavailableClientUpdateActionLauncher::launch(const ClientReleasePolicy &, PrepareInstallation,
                                                                async::CancellationToken, ProgressListener)
{
    throw ClientUpdateActionException(unavailableMessage);
    // Never reached, but it makes the function a coroutine, so the exception travels in the task.
    co_return;
}
