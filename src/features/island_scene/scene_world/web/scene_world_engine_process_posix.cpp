#include "features/island_scene/scene_world/web/scene_world_engine_process.h"

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

SceneWorldEngineHost sceneWorldEngineHost()
{
    return SceneWorldEngineHost::posix;
}

bool sceneWorldEngineRunsPrivileged()
{
    return ::geteuid() == 0;
}

// The zygote exists to hand sandboxed render processes a pre-initialised image; without the
// sandbox it only adds two resident processes (about 75 MB summed), so renderers are started
// directly.
QByteArray sceneWorldEngineProcessSwitches(bool unsandboxed)
{
    return unsandboxed ? QByteArrayLiteral("--no-zygote") : QByteArray();
}

void terminateSceneWorldRenderProcess(qint64 pid)
{
    if (pid > 0) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}
