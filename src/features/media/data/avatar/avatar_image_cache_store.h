#pragma once

#include "base/async/shared_future.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Avatar bytes of one account on two levels: memory (read synchronously) and a small persistent
// cache that makes avatars appear at once after a restart.
class AvatarImageCacheStore {
public:
    virtual ~AvatarImageCacheStore() = default;

    [[nodiscard]] virtual async::SharedFuture<void> initialize() = 0;
    [[nodiscard]] virtual std::optional<QByteArray> read(const QString &mediaId) = 0;
    [[nodiscard]] virtual async::SharedFuture<void> write(const QString &mediaId, const QByteArray &bytes) = 0;
    [[nodiscard]] virtual async::SharedFuture<void> remove(const QString &mediaId) = 0;
    virtual void dispose() = 0;
};
