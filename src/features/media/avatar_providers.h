#pragma once

#include "base/providers/provider.h"
#include "features/media/controllers/avatar_image_controller.h"

#include <QSslConfiguration>

#include <memory>
#include <optional>

// The avatar objects of the signed-in account. A change of session identity retires the account
// scope at once, inside the notification that reported it: the old account's cache store and
// download client are disposed, and every avatar object is rebuilt for the new identity.

// The controller views hand to VantrelUserAvatar; it notifies whenever an avatar settles.
extern const providers::Provider<std::shared_ptr<AvatarImageController>> avatarImageControllerProvider;
// The TLS settings of the avatar download client; none: the system trust store. The local
// service's run names its own authority (app/bootstrap/local_media_store.h).
extern const providers::Provider<std::optional<QSslConfiguration>> avatarDownloadTlsProvider;
