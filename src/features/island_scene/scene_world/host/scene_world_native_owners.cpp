/*
 * Two hashes keyed by keep-alive id hold the whole state: one names the current owner token, the
 * other the token whose replies are held back. A retained entry can only be made for the current
 * owner, and begin refuses a different token while one exists, so ownership cannot move on through
 * begin until finalizeReplies or dispose has removed it.
 */
#include "features/island_scene/scene_world/host/scene_world_native_owners.h"

#include "features/island_scene/scene_world/host/scene_world_surface_state.h"
#include "shared/errors/state_error.h"

QString SceneWorldNativeOwners::reserve(const QString &keepAliveId)
{
    auto it = _owners.find(keepAliveId);
    if (it == _owners.end()) {
        it = _owners.insert(keepAliveId, SceneWorldSurfaceState::makeNativeId());
    }
    return *it;
}

std::optional<QString> SceneWorldNativeOwners::ownerOf(const QString &keepAliveId) const
{
    const auto it = _owners.constFind(keepAliveId);
    return it == _owners.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

void SceneWorldNativeOwners::begin(const QString &keepAliveId, const QString &token)
{
    // Tested before the retention check, so repeating begin for the current owner succeeds even
    // while its replies are retained.
    if (_owners.value(keepAliveId) == token) {
        return;
    }
    if (_replyRetainers.contains(keepAliveId)) {
        throw StateError("Finalize the prior scene replies after native release first");
    }
    _owners.insert(keepAliveId, token);
}

void SceneWorldNativeOwners::retainReplies(const QString &keepAliveId, const QString &token)
{
    // value() gives an empty string for an unknown id, so without the isEmpty test an empty token
    // would match a keep-alive that has no owner.
    if (_owners.value(keepAliveId) != token || token.isEmpty()) {
        throw StateError("Scene reply retention requires the matching keepAlive birth");
    }
    if (const auto it = _replyRetainers.constFind(keepAliveId); it != _replyRetainers.constEnd() && *it != token) {
        throw StateError("Another scene birth still owns these replies");
    }
    _replyRetainers.insert(keepAliveId, token);
}

bool SceneWorldNativeOwners::finalizeReplies(const QString &keepAliveId, const QString &token)
{
    const auto it = _replyRetainers.find(keepAliveId);
    if (it == _replyRetainers.end() || *it != token) {
        return false;
    }
    _replyRetainers.erase(it);
    return true;
}

bool SceneWorldNativeOwners::retainsReplies(const QString &keepAliveId) const
{
    return _replyRetainers.contains(keepAliveId);
}

bool SceneWorldNativeOwners::dispose(const QString &keepAliveId, const std::optional<QString> &token)
{
    const auto it = _owners.find(keepAliveId);
    if (it == _owners.end()) {
        return true;
    }
    if (token && *it != *token) {
        return false;
    }
    _owners.erase(it);
    // Retained replies go with their owner; a leftover entry would make the next begin for this id
    // throw.
    _replyRetainers.remove(keepAliveId);
    return true;
}

const providers::Provider<std::shared_ptr<SceneWorldNativeOwners>> sceneWorldNativeOwnersProvider{
    [](providers::Ref &) { return std::make_shared<SceneWorldNativeOwners>(); }};
