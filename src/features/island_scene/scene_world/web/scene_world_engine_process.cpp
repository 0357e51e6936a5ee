/*
 * Builds the ordered list of paths where the engine's helper process may be, without checking that
 * any of them exists.
 */
#include "features/island_scene/scene_world/web/scene_world_engine_process.h"

QStringList sceneWorldEngineProcessCandidates(SceneWorldEngineHost host, const QString &configured,
                                              const QString &applicationFolder, const QString &libraryExecutablesFolder)
{
    if (!configured.isEmpty()) {
        return {configured};
    }
    const QString name = host == SceneWorldEngineHost::windows ? QStringLiteral("QtWebEngineProcess.exe")
                                                               : QStringLiteral("QtWebEngineProcess");
    // An empty folder adds no entry: on posix, "/opt/app" and "" give just
    // "/opt/app/QtWebEngineProcess", and two empty folders give an empty list.
    QStringList candidates;
    for (const QString &folder : {applicationFolder, libraryExecutablesFolder}) {
        if (!folder.isEmpty()) {
            candidates.append(folder + u'/' + name);
        }
    }
    return candidates;
}
