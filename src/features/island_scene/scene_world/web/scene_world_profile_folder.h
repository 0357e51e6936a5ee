#pragma once

// SceneWorldProfileFolder: a scene-world surface's private profile folder, "vantrel-scene-XXXXXX"
// directly in the temporary folder, owned through a lock file inside it for as long as this object
// holds it. A client that ends before it could remove its folder (a crash, a kill, a quit that
// cannot wait for the web engine's last writes) leaves the folder behind with a lock whose owner is
// gone; sweepAbandonedSceneWorldProfiles, run as a host starts, removes those, and never a folder
// whose owner still runs (several clients share one temporary folder).
//
//   auto folder = SceneWorldProfileFolder::create(QDir::tempPath()); // throws when it cannot be made
//   ... the profile lives in folder->path() ...
//   folder->release();                                                // unlocks and removes it

#include <QString>

#include <chrono>
#include <memory>

class QLockFile;

class SceneWorldProfileFolder final {
public:
    // A new folder in `temporaryRoot`, locked; throws StateError "SCENE_NATIVE_STORAGE_UNAVAILABLE"
    // when it cannot be made or locked.
    [[nodiscard]] static std::unique_ptr<SceneWorldProfileFolder> create(const QString &temporaryRoot);
    ~SceneWorldProfileFolder();
    SceneWorldProfileFolder(const SceneWorldProfileFolder &) = delete;
    SceneWorldProfileFolder &operator=(const SceneWorldProfileFolder &) = delete;

    [[nodiscard]] const QString &path() const { return _path; }
    // Lets go of the lock and removes the folder (what the engine writes there later is left to
    // the sweeps). Only the lock goes when the folder is not removed; later calls do nothing.
    void release(bool removeFolder = true);

private:
    SceneWorldProfileFolder(QString path, std::unique_ptr<QLockFile> lock);

    QString _path;
    std::unique_ptr<QLockFile> _lock;
};

// Whether `name` is a profile folder's: "vantrel-scene-" and six letters or digits.
[[nodiscard]] bool isSceneWorldProfileFolderName(const QString &name);

// Removes the profile folders directly in `temporaryRoot` whose owner is gone: its lock is stale
// (the process that took it ended) or absent, and the folder was last changed at least `minimumAge`
// ago, so that a folder another client made a moment ago and has not locked yet stays. Links and
// folders of other names are never followed or touched. Answers how many went.
inline constexpr std::chrono::seconds kAbandonedSceneWorldProfileAge{60};
int sweepAbandonedSceneWorldProfiles(const QString &temporaryRoot,
                                     std::chrono::seconds minimumAge = kAbandonedSceneWorldProfileAge);
