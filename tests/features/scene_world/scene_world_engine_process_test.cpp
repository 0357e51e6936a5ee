// Where the client looks for the web engine's helper process before it mounts a scene world, per
// operating system: a Windows installation deploys "QtWebEngineProcess.exe" beside the client.

#include "features/island_scene/scene_world/web/scene_world_engine_process.h"

#include <gtest/gtest.h>

// Runs a table of hosts, overrides and folders through sceneWorldEngineProcessCandidates and
// compares the whole returned list, so an extra, missing or reordered path fails its row.
TEST(SceneWorldEngineProcess, CandidatesFollowTheEnginesOwnLookupPerHost)
{
    const struct {
        const char *name;
        // Passed in as a value, so one build checks both naming rules: ".exe" on windows, no
        // suffix on posix.
        SceneWorldEngineHost host;
        // When set, it replaces both folder lookups and is returned unchanged:
        // "/srv/engine/helper" gains no file name.
        QString configured;
        QString applicationFolder;
        // Left empty, it must add no candidate; the last row expects just the path under
        // "C:/Vantrel", not a second one at the root.
        QString libraryExecutables;
        // In order of preference: the application folder comes before the library's.
        QStringList expected;
    } rows[] = {
        {"windows", SceneWorldEngineHost::windows, {}, QStringLiteral("C:/Program Files/Vantrel"),
         QStringLiteral("C:/Qt/6.4.2/msvc2019_64/bin"),
         {QStringLiteral("C:/Program Files/Vantrel/QtWebEngineProcess.exe"),
          QStringLiteral("C:/Qt/6.4.2/msvc2019_64/bin/QtWebEngineProcess.exe")}},
        {"linux", SceneWorldEngineHost::posix, {}, QStringLiteral("/opt/vantrel/bin"),
         QStringLiteral("/usr/lib/qt6/libexec"),
         {QStringLiteral("/opt/vantrel/bin/QtWebEngineProcess"), QStringLiteral("/usr/lib/qt6/libexec/QtWebEngineProcess")}},
        {"configured on windows: that path alone", SceneWorldEngineHost::windows,
         QStringLiteral("D:/engine/QtWebEngineProcess.exe"), QStringLiteral("C:/Program Files/Vantrel"),
         QStringLiteral("C:/Qt/bin"), {QStringLiteral("D:/engine/QtWebEngineProcess.exe")}},
        {"configured on linux", SceneWorldEngineHost::posix, QStringLiteral("/srv/engine/helper"),
         QStringLiteral("/opt/vantrel/bin"), QStringLiteral("/usr/lib/qt6/libexec"), {QStringLiteral("/srv/engine/helper")}},
        {"no library executables folder", SceneWorldEngineHost::windows, {}, QStringLiteral("C:/Vantrel"), {},
         {QStringLiteral("C:/Vantrel/QtWebEngineProcess.exe")}},
    };
    for (const auto &row : rows) {
        // EXPECT_EQ doesn't stop the loop, so several rows can fail in one run; the trace tells
        // which.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sceneWorldEngineProcessCandidates(row.host, row.configured, row.applicationFolder, row.libraryExecutables),
                  row.expected);
    }
}
