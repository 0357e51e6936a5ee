#pragma once

// What the web engine's start and its render processes need of the operating system; each
// platform's in its own file (scene_world_engine_process_posix.cpp, _win.cpp).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The operating systems whose engine installations differ in how the helper process is named.
enum class SceneWorldEngineHost { windows, posix };

// The host this client runs on.
[[nodiscard]] SceneWorldEngineHost sceneWorldEngineHost();

// Where the engine's helper process is looked for, in order, as the engine itself looks: the
// path configured by QTWEBENGINEPROCESS_PATH alone when it is set; otherwise the executable's own
// folder (where an installation deploys it), then the library executables folder of the Qt
// installation. The name carries the host's executable suffix.
[[nodiscard]] QStringList sceneWorldEngineProcessCandidates(SceneWorldEngineHost host, const QString &configured,
                                                            const QString &applicationFolder,
                                                            const QString &libraryExecutablesFolder);

// Whether the client runs with the administrator's rights: the engine's sandbox refuses them on
// POSIX, so the engine starts without it there.
[[nodiscard]] bool sceneWorldEngineRunsPrivileged();

// Engine switches that depend on how the operating system starts its render processes, given
// whether the engine runs without its sandbox; empty when there are none.
[[nodiscard]] QByteArray sceneWorldEngineProcessSwitches(bool unsandboxed);

// Ends a render process of the engine at once (a test's stand-in for a crash).
void terminateSceneWorldRenderProcess(qint64 pid);
