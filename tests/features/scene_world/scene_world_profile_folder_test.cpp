// The private profile folders of several clients in one temporary folder: a client's start removes
// those whose owner is gone (killed, or ended without a lock) once they have settled, and never one
// whose owner runs, one just made, or anything not named as ours.

#include "features/island_scene/scene_world/web/scene_world_profile_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace {

constexpr const char *kOwnerChild = "VANTREL_SCENE_PROFILE_OWNER_CHILD";

// Last changed `ago` back, as a folder left that long ago would be.
void settle(const QString &path, std::chrono::minutes ago = std::chrono::minutes(2))
{
    const std::filesystem::path native(path.toStdU16String());
    std::filesystem::last_write_time(native, std::filesystem::file_time_type::clock::now() - ago);
}

QString makeFolder(const QString &root, const QString &name)
{
    const QString path = root + u'/' + name;
    QDir().mkpath(path + QStringLiteral("/storage"));
    return path;
}

} // namespace

// The other client of the test below: holds two folders until it is killed.
TEST(SceneWorldProfileFolderOwnerChild, HoldsTwoFoldersUntilKilled)
{
    const QString root = qEnvironmentVariable(kOwnerChild);
    if (root.isEmpty()) {
        GTEST_SKIP() << "started by SceneWorldProfileFolderSweep";
    }
    const auto first = SceneWorldProfileFolder::create(root);
    const auto second = SceneWorldProfileFolder::create(root);
    std::printf("folder %s\nfolder %s\n", qPrintable(first->path()), qPrintable(second->path()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(120)); // a parent that went does not leave it for good
}

TEST(SceneWorldProfileFolderSweep, RemovesOnlyTheFoldersWhoseOwnerIsGone)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kOwnerChild), root.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SceneWorldProfileFolderOwnerChild.HoldsTwoFoldersUntilKilled")});
    ASSERT_TRUE(child.waitForStarted(30000));
    QByteArray printed;
    QStringList childFolders;
    while (childFolders.size() < 2 && child.state() == QProcess::Running) {
        child.waitForReadyRead(30000);
        printed += child.readAllStandardOutput();
        childFolders.clear();
        for (const QByteArray &line : printed.split('\n')) {
            if (line.startsWith("folder ") && printed.endsWith('\n')) {
                childFolders.append(QString::fromLocal8Bit(line.mid(7)));
            }
        }
    }
    ASSERT_EQ(childFolders.size(), 2) << printed.toStdString();
    const QString otherClient = childFolders[0];
    const QString otherClientJustNow = childFolders[1];

    const auto mine = SceneWorldProfileFolder::create(root.path());
    QDir().mkpath(mine->path() + QStringLiteral("/storage"));
    const QString unownedOld = makeFolder(root.path(), QStringLiteral("vantrel-scene-Ab3dE9"));
    QFile written(unownedOld + QStringLiteral("/storage/Network Persistent State"));
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.close();
    const QString unownedNew = makeFolder(root.path(), QStringLiteral("vantrel-scene-n3wOne"));
    const QStringList otherNames = {makeFolder(root.path(), QStringLiteral("vantrel-scenery-abc")),
                                    makeFolder(root.path(), QStringLiteral("vantrel-scene-toolong")),
                                    makeFolder(root.path(), QStringLiteral("vantrel-scene-ab.def")),
                                    makeFolder(root.path(), QStringLiteral("other-vantrel-scene-abcdef"))};
    QFile plainFile(root.path() + QStringLiteral("/vantrel-scene-f1l3ab"));
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    QStringList settled = {otherClient, mine->path(), unownedOld, plainFile.fileName()};
    settled += otherNames;
#ifndef Q_OS_WIN
    // A link of our name leads elsewhere: neither it nor what it leads to is ours to remove.
    const QString elsewhere = makeFolder(root.path(), QStringLiteral("elsewhere"));
    const QString link = root.path() + QStringLiteral("/vantrel-scene-l1nked");
    ASSERT_TRUE(QFile::link(elsewhere, link));
    settled += {elsewhere, link};
#endif
    for (const QString &path : settled) {
        settle(path);
    }

    // While the other client runs, only the old folder no one holds goes.
    EXPECT_EQ(sweepAbandonedSceneWorldProfiles(root.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(unownedOld)) << "no owner and settled";
    EXPECT_TRUE(QFileInfo::exists(otherClient)) << "its owner runs, however old";
    EXPECT_TRUE(QFileInfo::exists(mine->path())) << "this client's own";

    child.kill(); // as a crash: nothing of the child's runs after
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(sweepAbandonedSceneWorldProfiles(root.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(otherClient)) << "its owner was killed";
    EXPECT_TRUE(QFileInfo::exists(otherClientJustNow)) << "its owner was killed, but only a moment after making it";
    EXPECT_TRUE(QFileInfo::exists(unownedNew)) << "made a moment ago, maybe not locked yet";
    EXPECT_TRUE(QFileInfo::exists(mine->path() + QStringLiteral("/storage")));
    for (const QString &other : otherNames) {
        EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("/storage"))) << other.toStdString();
    }
    EXPECT_TRUE(QFileInfo(plainFile.fileName()).isFile());
#ifndef Q_OS_WIN
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/storage")));
#endif

    // Let go of, its folder goes with it; later it is any settled folder without an owner.
    const QString released = mine->path();
    mine->release();
    EXPECT_FALSE(QFileInfo::exists(released));
    settle(otherClientJustNow);
    settle(unownedNew);
    EXPECT_EQ(sweepAbandonedSceneWorldProfiles(root.path()), 2);
    EXPECT_FALSE(QFileInfo::exists(otherClientJustNow));
    EXPECT_FALSE(QFileInfo::exists(unownedNew));
}
