// The local media store a local build's run names on its command line: only an https origin on
// this machine with a file of certificates is taken, and its authority is trusted beside the
// system's, for media only.

#include "app/bootstrap/local_media_store.h"

#include "core/config/app_config_settings.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(LocalMediaStoreTest, TakesOnlyAnHttpsOriginOnThisMachineWithAnAuthorityFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(vantrel::test::generateTestCertificates(folder.path()).isEmpty());
    const QString ca = QDir(folder.path()).filePath(QStringLiteral("ca.pem"));
    const QString notPem = QDir(folder.path()).filePath(QStringLiteral("server.ext"));
    struct Case {
        const char *origin;
        QString file;
        bool taken;
    };
    const Case cases[] = {
        {"https://127.0.0.1:18443", ca, true},
        {"https://localhost:18443/", ca, true},
        {"http://127.0.0.1:18443", ca, false},          // not https
        {"https://media.example.com:443", ca, false},   // not this machine
        {"https://127.0.0.1", ca, false},               // no port
        {"https://user@127.0.0.1:18443", ca, false},    // credentials
        {"https://127.0.0.1:18443/bucket", ca, false},  // a path
        {"https://127.0.0.1:18443", notPem, false},     // no certificate in the file
        {"https://127.0.0.1:18443", QStringLiteral("/no/such/file.pem"), false},
    };
    for (const Case &c : cases) {
        const LocalMediaStoreResult read = readLocalMediaStore(QString::fromLatin1(c.origin), c.file);
        EXPECT_EQ(read.store.has_value(), c.taken) << c.origin << " " << c.file.toStdString();
        EXPECT_EQ(read.failure.isEmpty(), c.taken) << c.origin;
    }

    const LocalMediaStoreResult read = readLocalMediaStore(QStringLiteral("https://127.0.0.1:18443/"), ca);
    ASSERT_TRUE(read.store);
    EXPECT_EQ(read.store->authorities.size(), 1);
    const AppConfigSettings settings = withLocalMediaStore(AppConfigSettings::localService(18080), *read.store);
    EXPECT_EQ(settings.mediaStorageOrigin, QStringLiteral("https://127.0.0.1:18443"));
    EXPECT_EQ(settings.apiBaseUrl, QStringLiteral("http://127.0.0.1:18080"));
    EXPECT_EQ(localMediaStoreTrust(read.store->authorities).size(), 2u);
}

} // namespace
