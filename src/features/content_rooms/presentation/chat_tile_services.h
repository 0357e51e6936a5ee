#pragma once

#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "features/media/domain/media_asset.h"

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AvatarImageController;

// What the message tiles of one chat reach outside themselves, filled by the panel.
struct ChatTileServices {
    QString islandId;
    QString buildingId;
    std::shared_ptr<AvatarImageController> avatars;
    // The media asset of a message's attachment and a hold that keeps it while the tile shows it.
    std::function<std::pair<async::SharedFuture<MediaAsset>, async::Subscription>(const QString &messageId)> attachment;
    // The picture of a chat image (by message id), fetched only from https; null when unreadable.
    std::function<QCoro::Task<QImage>(QString key, QString url, QSize bound)> loadImage;
    std::function<std::optional<QImage>(const QString &key)> cachedImage;
    std::function<void(const QString &url)> openLink;
    std::function<void(const QString &fileName, const QString &url)> openImage;
    std::function<void(const QString &messageId)> report;
    std::function<void(const QString &messageId)> archive;
    std::function<void(const QString &shareCode)> openShareCode;
    std::function<std::optional<QString>(const QString &text)> shareCodeIn;
    std::function<QDateTime()> now;
};
