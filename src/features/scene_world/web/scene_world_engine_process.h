#pragma once

// What the web engine's start and its render processes need of the operating system; each
// platform's in its own file (scene_world_engine_process_posix.cpp, _win.cpp).

#include <QByteArray>
#include <QtGlobal>

// Whether the client runs with the administrator's rights: the engine's sandbox refuses them on
// POSIX, so the engine starts without it there.
[[nodiscard]] bool sceneWorldEngineRunsPrivileged();

// Engine switches that depend on how the operating system starts its render processes, given
// whether the engine runs without its sandbox; empty when there are none.
[[nodiscard]] QByteArray sceneWorldEngineProcessSwitches(bool unsandboxed);

// Ends a render process of the engine at once (a test's stand-in for a crash).
void terminateSceneWorldRenderProcess(qint64 pid);
