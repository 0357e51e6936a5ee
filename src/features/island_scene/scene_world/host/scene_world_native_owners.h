#pragma once

// SceneWorldNativeOwners: which scene owns each keep-alive handle of the process's native scene
// views, and which birth of that owner keeps its page replies open. One per application: the
// app's provider container holds it and every web host of the process works on it, so an owner
// and its retained replies outlive the host (or the surface) that made them, and a second host
// sees the first one's owners. UI thread only.
//
//   const QString token = owners->reserve(keepAliveId);   // before the view is created
//   owners->begin(keepAliveId, token);                     // the view was born
//   owners->retainReplies(keepAliveId, token);             // until the release is confirmed
//   owners->finalizeReplies(keepAliveId, token);
//   owners->dispose(keepAliveId, token);                   // the keep-alive goes

#include "base/providers/provider.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

class SceneWorldNativeOwners final {
public:
    // The token registered for the keep-alive, else a new one (a decimal counter followed by 16
    // random bytes in decimal), registered first.
    QString reserve(const QString &keepAliveId);
    [[nodiscard]] std::optional<QString> ownerOf(const QString &keepAliveId) const;
    // A native view of the keep-alive was born for `token`. A new owner takes the keep-alive only
    // once the replies of the one before were finalised (StateError otherwise).
    void begin(const QString &keepAliveId, const QString &token);
    // Keeps the replies of `token`'s birth until finalizeReplies. StateError when the keep-alive
    // is not owned by `token`, or another owner's replies are still retained.
    void retainReplies(const QString &keepAliveId, const QString &token);
    // Once, for the birth that retains them; false when nothing was retained for `token`.
    bool finalizeReplies(const QString &keepAliveId, const QString &token);
    [[nodiscard]] bool retainsReplies(const QString &keepAliveId) const;
    // Forgets the keep-alive's owner, only while it is still `token` (any owner without one).
    // False when the owner changed meanwhile.
    bool dispose(const QString &keepAliveId, const std::optional<QString> &token);
    [[nodiscard]] int ownedKeepAlives() const { return int(_owners.size()); }

private:
    QHash<QString, QString> _owners;
    // keep-alive → the owner token whose replies are retained and not yet finalised.
    QHash<QString, QString> _replyRetainers;
};

// The application's one registry.
extern const providers::Provider<std::shared_ptr<SceneWorldNativeOwners>> sceneWorldNativeOwnersProvider;
