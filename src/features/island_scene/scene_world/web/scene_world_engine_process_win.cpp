#include "features/island_scene/scene_world/web/scene_world_engine_process.h"

#include <windows.h>

SceneWorldEngineHost sceneWorldEngineHost()
{
    return SceneWorldEngineHost::windows;
}

// The engine's sandbox runs under an administrator's rights on Windows.
bool sceneWorldEngineRunsPrivileged()
{
    return false;
}

// Windows has no zygote: every render process is started on its own.
QByteArray sceneWorldEngineProcessSwitches(bool)
{
    return {};
}

void terminateSceneWorldRenderProcess(qint64 pid)
{
    if (pid <= 0) {
        return;
    }
    if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        ::TerminateProcess(process, 1);
        ::CloseHandle(process);
    }
}
