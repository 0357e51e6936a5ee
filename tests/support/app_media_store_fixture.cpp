/*
 * Prepares an https media store for a suite and the clients that use it. The suite's setup writes
 * certificates to a temporary folder and starts the service with the server's pair; each test's
 * setup then asks the service for its storage origin and puts that and the authority from the same
 * folder into `extras`. The trust functions read ca.pem, so they need the suite's setup to have
 * run.
 */
#include "support/app_media_store_fixture.h"

#include "app/bootstrap/local_media_store.h"
#include "support/test_certificates.h"

#include <QDir>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vantrel::test {

namespace {

QTemporaryDir &certificateFolder()
{
    // Created on first use and kept until the process exits, as the service is given paths inside
    // it.
    static QTemporaryDir folder;
    return folder;
}

} // namespace

void AppMediaStoreTest::SetUpTestSuite()
{
    const QString folder = certificateFolder().path();
    const QString failure = generateTestCertificates(folder);
    // A failed assertion returns here, so the service is not started without its certificate
    // files.
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    LocalService::Options options;
    options.extraArguments = {QStringLiteral("--media-storage-cert"), QDir(folder).filePath(QStringLiteral("server.pem")),
                              QStringLiteral("--media-storage-key"), QDir(folder).filePath(QStringLiteral("server.key"))};
    startSuiteService(options);
}

QSslConfiguration AppMediaStoreTest::mediaStoreTrust()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities instead of adding to them, so this configuration accepts
    // the test authority alone.
    tls.setCaCertificates(QSslCertificate::fromPath(QDir(certificateFolder().path()).filePath(QStringLiteral("ca.pem"))));
    return tls;
}

// The trust a local build's run gives the local service's authority (--local-media-authority).
std::vector<providers::ProviderOverride> AppMediaStoreTest::mediaStoreTrustOverrides()
{
    return localMediaStoreTrust(
        QSslCertificate::fromPath(QDir(certificateFolder().path()).filePath(QStringLiteral("ca.pem"))));
}

void AppMediaStoreTest::SetUp()
{
    // Comes first because it resets the service that is asked for its origin next.
    AppServiceTest::SetUp();
    mediaStoreOrigin =
        QString::fromStdString(service().control("GET", QStringLiteral("/__media/storage"))["origin"].get<std::string>());
    const QString origin = mediaStoreOrigin;
    extras.configure = [origin](AppConfig config) {
        config.mediaStorageOrigin = origin;
        return config;
    };
    extras.overrides = mediaStoreTrustOverrides();
}

} // namespace vantrel::test
