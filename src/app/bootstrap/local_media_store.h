#pragma once

// The media store of the local service that scripts/run starts: an https origin with a
// certificate of the local service's own authority. A local build names both on its command line
// (--local-media-store, --local-media-authority); the authority is then trusted beside the
// system's, for media downloads, streams and uploads only. Other builds have no such options.

#include "base/providers/provider_container.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <optional>
#include <vector>

struct AppConfigSettings;

struct LocalMediaStore {
    QString origin;                     // https://127.0.0.1:<port>
    QList<QSslCertificate> authorities; // what its certificate was issued by
};

// The store named by an origin and a PEM file of authorities; the reason when it cannot be used
// (an origin that is not https on loopback, a file without a certificate).
struct LocalMediaStoreResult {
    std::optional<LocalMediaStore> store;
    QString failure;
};
[[nodiscard]] LocalMediaStoreResult readLocalMediaStore(const QString &origin, const QString &authorityFile);

// The configuration with the store as its one media storage origin.
[[nodiscard]] AppConfigSettings withLocalMediaStore(AppConfigSettings settings, const LocalMediaStore &store);

// The media TLS trust of the store's authorities, besides the system's.
[[nodiscard]] std::vector<providers::ProviderOverride> localMediaStoreTrust(const QList<QSslCertificate> &authorities);
