#pragma once

#include "core/config/client_identity.h"

#include <QSslConfiguration>
#include <QUrl>

#include <memory>
#include <optional>

namespace async {
class Scheduler;
}
class ClientUpdateActionLauncher;

// The compiled release download origin ("https://host", port 443) and the publisher name the
// installer's code signature must carry.
[[nodiscard]] QUrl releaseDownloadOrigin();
[[nodiscard]] QString installerPublisherName();

// The Windows update launcher over its own HTTP client (connect time-out 20 s, receive time-out
// 30 s, no redirects, no identity headers), the platform's temporary directory and the directory of
// the running executable. `sslConfiguration` replaces the system trust store (tests only).
[[nodiscard]] std::shared_ptr<ClientUpdateActionLauncher> createNativeClientUpdateActionLauncher(
    const ClientIdentity &identity, std::shared_ptr<async::Scheduler> scheduler,
    std::optional<QSslConfiguration> sslConfiguration = std::nullopt);
