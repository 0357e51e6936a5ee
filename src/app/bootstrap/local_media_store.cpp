/*
 * Checks the origin and certificate file given for a local media store and turns them into
 * settings and provider overrides. The reader returns either a store or a failure text; from a
 * store, its origin goes into the configuration and its authorities into the TLS overrides.
 */
#include "app/bootstrap/local_media_store.h"

#include "core/config/app_config_settings.h"
#include "features/media/avatar_providers.h"
#include "features/media/media_providers.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QUrl>

namespace {

bool isLoopbackHttpsOrigin(const QUrl &url)
{
    const QHostAddress host(url.host());
    return url.isValid() && url.scheme() == u"https" && (host.isLoopback() || url.host() == u"localhost")
           && url.port() > 0 && url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == u"/")
           && !url.hasQuery() && !url.hasFragment();
}

} // namespace

LocalMediaStoreResult readLocalMediaStore(const QString &origin, const QString &authorityFile)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (!isLoopbackHttpsOrigin(url)) {
        return {std::nullopt, QStringLiteral("--local-media-store needs an https origin on this machine")};
    }
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(authorityFile, QSsl::Pem);
    if (authorities.isEmpty()) {
        return {std::nullopt, QStringLiteral("--local-media-authority needs a PEM file of certificates")};
    }
    return {LocalMediaStore{url.toString(QUrl::RemovePath | QUrl::StripTrailingSlash), authorities}, {}};
}

AppConfigSettings withLocalMediaStore(AppConfigSettings settings, const LocalMediaStore &store)
{
    settings.mediaStorageOrigin = store.origin;
    return settings;
}

std::vector<providers::ProviderOverride> localMediaStoreTrust(const QList<QSslCertificate> &authorities)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(authorities);
    // Holds its own copy of the configuration, so it stays valid after this function returns.
    const auto trust = [tls](providers::Ref &) { return std::optional<QSslConfiguration>(tls); };
    return {mediaStorageTlsProvider.overrideWith(trust), avatarDownloadTlsProvider.overrideWith(trust)};
}
