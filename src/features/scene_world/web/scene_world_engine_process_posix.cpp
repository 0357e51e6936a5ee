/*
 * Answers with POSIX calls: the effective user id, and SIGKILL for one process.
 */
#include "features/scene_world/web/scene_world_engine_process.h"

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

bool sceneWorldEngineRunsPrivileged()
{
    return ::geteuid() == 0;
}

void terminateSceneWorldRenderProcess(qint64 pid)
{
    // To kill(), zero or a negative id means a process group or many processes, so these are
    // ignored.
    if (pid > 0) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}
