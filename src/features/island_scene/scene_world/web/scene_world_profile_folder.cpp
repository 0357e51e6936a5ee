/*
 * Creates, releases and sweeps the private profile folders, with a lock file inside each folder as
 * the sign that its owner lives. create makes the folder and locks it before handing it out;
 * release unlocks and then removes it. The sweep takes the same lock on folders that match the
 * name pattern and are old enough, so a folder whose owner still runs refuses it and stays.
 */
#include "features/island_scene/scene_world/web/scene_world_profile_folder.h"

#include "shared/errors/state_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

namespace {

constexpr QLatin1String kPrefix("vantrel-scene-");
constexpr qsizetype kSuffixLength = 6;
constexpr QLatin1String kLockName("owner.lock");

std::unique_ptr<QLockFile> ownerLock(const QString &folder)
{
    auto lock = std::make_unique<QLockFile>(folder + u'/' + kLockName);
    // Held for as long as the client uses the folder: only an owner that is gone makes it stale.
    lock->setStaleLockTime(0);
    return lock;
}

// Everything in the folder but its lock file; links are removed, never followed.
void removeContents(const QString &folder)
{
    // Hidden and System bring in dot files and broken links, which would otherwise stay behind and
    // make the later rmdir fail.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == kLockName) {
            continue;
        }
        // isDir also answers true for a link to a folder; the second test sends such a link to
        // QFile::remove, so its target keeps its contents.
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.absoluteFilePath()).removeRecursively();
        } else {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

} // namespace

std::unique_ptr<SceneWorldProfileFolder> SceneWorldProfileFolder::create(const QString &temporaryRoot)
{
    QTemporaryDir dir(temporaryRoot + u'/' + kPrefix + QString(kSuffixLength, u'X'));
    if (!dir.isValid()) {
        throw StateError("SCENE_NATIVE_STORAGE_UNAVAILABLE");
    }
    auto lock = ownerLock(dir.path());
    if (!lock->tryLock(0)) {
        throw StateError("SCENE_NATIVE_STORAGE_UNAVAILABLE"); // the unlocked folder goes with `dir`
    }
    // Until here a throw lets `dir` delete the folder; from here on, removing it is up to release.
    dir.setAutoRemove(false);
    return std::unique_ptr<SceneWorldProfileFolder>(new SceneWorldProfileFolder(dir.path(), std::move(lock)));
}

SceneWorldProfileFolder::SceneWorldProfileFolder(QString path, std::unique_ptr<QLockFile> lock)
    : _path(std::move(path)), _lock(std::move(lock))
{
}

SceneWorldProfileFolder::~SceneWorldProfileFolder()
{
    release();
}

// The exchange below empties _lock, so the destructor does nothing after an explicit release, and
// a folder kept with release(false) is not removed by it.
void SceneWorldProfileFolder::release(bool removeFolder)
{
    if (!_lock) {
        return;
    }
    // The lock file goes first: a held one cannot be deleted everywhere.
    std::exchange(_lock, nullptr)->unlock();
    if (removeFolder) {
        QDir(_path).removeRecursively();
    }
}

// The prefix has 14 characters, so a name has 20: "vantrel-scene-aB3xY9" passes and
// "vantrel-scene-ab_123" fails at the underscore. The ASCII test is needed because
// isLetterOrNumber accepts letters of other scripts.
bool isSceneWorldProfileFolderName(const QString &name)
{
    if (name.size() != kPrefix.size() + kSuffixLength || !name.startsWith(kPrefix)) {
        return false;
    }
    for (qsizetype i = kPrefix.size(); i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.unicode() > 0x7f || !c.isLetterOrNumber()) {
            return false;
        }
    }
    return true;
}

int sweepAbandonedSceneWorldProfiles(const QString &temporaryRoot, std::chrono::seconds minimumAge)
{
    const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-minimumAge.count());
    int removed = 0;
    const QFileInfoList folders = QDir(temporaryRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks
                                                                     | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        if (!isSceneWorldProfileFolderName(folder.fileName()) || folder.isSymLink()
            || folder.lastModified().toUTC() > settled) {
            continue;
        }
        // Taken only when no owner holds it: absent, or left by a process that ended.
        const auto lock = ownerLock(folder.absoluteFilePath());
        if (!lock->tryLock(0)) {
            continue;
        }
        // The contents go while the lock is held, which keeps other sweeps out. Unlocking then
        // deletes the lock file, and rmdir removes the folder only if it is empty; one that gained
        // a file in between stays and is not counted.
        removeContents(folder.absoluteFilePath());
        lock->unlock();
        if (QDir(temporaryRoot).rmdir(folder.fileName())) {
            ++removed;
        }
    }
    return removed;
}
