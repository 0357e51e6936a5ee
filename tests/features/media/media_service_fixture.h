/*
 * Builds the chain a media test runs on: MediaPeers starts the service and learns the store's
 * origin, a MediaClient gets a provider container pointed at those peers, and a Device lends it
 * the stores. MediaServiceTest keeps one MediaPeers for the suite and resets the service before
 * each test. Tests can create several clients over one Device to act out a restart. The peers must
 * outlive the clients, and error() has to be empty before the service is used.
 */
#pragma once

// The media pipeline against real peers: the local service with its object store on https (a
// certificate of a test CA generated per suite), and client instances with their own provider
// container over the real repository, coordinator, recovery store and HTTP clients.

#include "base/async/qt_scheduler.h"
#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/session/callback_session_credential_reader.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/media/avatar_providers.h"
#include "features/media/media_providers.h"
#include "platform/preferences_store_provider.h"
#include "platform/secure_key_value_store_provider.h"
#include "support/async_wait.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/fakes/fake_secure_key_value_store.h"
#include "support/local_service.h"
#include "support/test_certificates.h"

#include <QDir>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace media_test {

inline const QString kUser = QStringLiteral("usr_demo_0001");
inline const QString kToken = QStringLiteral("vantrel-demo-token");

// One local service with its object store.
class MediaPeers {
public:
    // Each step that fails leaves its message in _error and returns early instead of throwing.
    // After a certificate failure _service is still null, so service() and storage() may only be
    // called once error() is known to be empty.
    MediaPeers()
    {
        const QString tls = _directory.filePath(QStringLiteral("tls"));
        QDir().mkpath(tls);
        _error = vantrel::test::generateTestCertificates(tls);
        if (!_error.isEmpty()) {
            return;
        }
        // value(0) gives a null certificate when the file holds none, instead of reading past the
        // end of the list.
        _ca = QSslCertificate::fromPath(QDir(tls).filePath(QStringLiteral("ca.pem"))).value(0);
        vantrel::test::LocalService::Options options;
        options.extraArguments = {QStringLiteral("--media-storage-cert"), QDir(tls).filePath(QStringLiteral("server.pem")),
                                  QStringLiteral("--media-storage-key"), QDir(tls).filePath(QStringLiteral("server.key"))};
        _service = std::make_unique<vantrel::test::LocalService>(options);
        if (!_service->isRunning()) {
            _error = _service->startupError();
            return;
        }
        // Asked of the running service, so it has to come after the isRunning() check.
        _storageOrigin = QString::fromStdString(storage()["origin"].get<std::string>());
    }

    [[nodiscard]] const QString &error() const { return _error; }
    vantrel::test::LocalService &service() { return *_service; }
    [[nodiscard]] const QString &storageOrigin() const { return _storageOrigin; }
    // Replaces the whole CA list, so a connection with this configuration accepts the test CA and
    // none of the system's.
    [[nodiscard]] QSslConfiguration tls() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({_ca});
        return configuration;
    }
    // Repeats the directory and file name used in the constructor; the two must change together.
    [[nodiscard]] QString caPath() const { return _directory.filePath(QStringLiteral("tls/ca.pem")); }
    // The same temporary directory that holds the certificates under tls. It lasts as long as the
    // peers, so files a test leaves here are still there for the next one.
    [[nodiscard]] QString scratch() const { return _directory.path(); }

    nlohmann::json storage() { return _service->control("GET", QStringLiteral("/__media/storage")); }
    nlohmann::json assets() { return _service->control("GET", QStringLiteral("/__media/assets")); }
    void verification(int queuedReads, const char *outcome = "COMPLETED")
    {
        _service->control("POST", QStringLiteral("/__media/verification"),
                          nlohmann::json{{"queuedReads", queuedReads}, {"outcome", outcome}});
    }
    // The successful PUTs to the store, as {key, partNumber, size}.
    nlohmann::json storedPuts()
    {
        nlohmann::json puts = nlohmann::json::array();
        // Kept in a named variable because looping over storage()["log"] directly could leave the
        // loop with a reference into a destroyed temporary.
        const nlohmann::json state = storage();
        for (const auto &entry : state["log"]) {
            // A PUT the store turned down is in the log too and is left out here. Entries are
            // passed on whole, with method and status.
            if (entry["method"] == "PUT" && entry["status"] == 200) {
                puts.push_back(entry);
            }
        }
        return puts;
    }

private:
    // Declared before _service and so destroyed after it: the certificate files outlast the
    // service that was started with their paths.
    QTemporaryDir _directory;
    QSslCertificate _ca;
    QString _error;
    QString _storageOrigin;
    std::unique_ptr<vantrel::test::LocalService> _service;
};

// The device side of one user: stores that survive a client restart.
struct Device {
    // Clients copy these pointers, so what one client writes is there for the next one built from
    // the same Device, even though the Device is passed as const.
    std::shared_ptr<PreferencesStore> preferences = std::make_shared<FakePreferencesStore>();
    std::shared_ptr<FakeSecureKeyValueStore> secure = std::make_shared<FakeSecureKeyValueStore>();
};

// One client instance signed in as the sample user.
class MediaClient {
public:
    MediaClient(MediaPeers &peers, const Device &device, std::optional<QString> storageOrigin = std::nullopt,
                const QString &user = kUser, const QString &token = kToken)
        : _container(_scheduler, overrides(_scheduler, peers, device, storageOrigin))
    {
        auto runtime = _container.read(sessionRuntimeProvider.handle());
        // The token is captured by value because the constructor's parameter is a reference, which
        // may refer to a temporary, while the reader can be called long after.
        _binding = runtime->bind(std::make_shared<CallbackSessionCredentialReader>(
            [token]() -> QCoro::Task<std::optional<QString>> { co_return token; }));
        // Waits until the token is stored before signIn() publishes the identity, so whatever
        // reacts to the sign-in finds the token in place.
        vantrel::test::awaitResult(_container.read(authTokenStorageProvider.handle())->saveAccessToken(token));
        signIn(user);
    }
    ~MediaClient() { _binding->dispose(); }

    // Changes the published identity only. The reader bound in the constructor goes on returning
    // the same token, whichever user is named here and also after signOut().
    void signIn(const QString &userId) { _binding->publish(SessionIdentity::active(userId)); }
    void signOut() { _binding->publish(SessionIdentity::signedOut()); }

    providers::ProviderContainer &container() { return _container; }
    // The object belongs to the container, so the reference must not be kept beyond this client.
    MediaAssetsRepository &repository() { return *_container.read(mediaAssetsRepositoryProvider.handle()); }

private:
    // Static because it runs in the initializer list, before _container exists; what it needs is
    // passed in.
    static std::vector<providers::ProviderOverride> overrides(async::Scheduler &scheduler, MediaPeers &peers,
                                                              const Device &device,
                                                              const std::optional<QString> &storageOrigin)
    {
        AppConfigSettings settings = AppConfigSettings::localService(static_cast<quint16>(peers.service().port()));
        // Without an explicit origin the client uses the one the store reported. Passing another
        // gives a client whose configured origin differs from the real store's.
        settings.mediaStorageOrigin = storageOrigin.value_or(peers.storageOrigin());
        return {async::overrideScheduler(scheduler),
                overrideAppConfig(AppConfig::fromSettings(settings)),
                preferencesStoreProvider.overrideWith([p = device.preferences](providers::Ref &) { return p; }),
                secureKeyValueStoreProvider.overrideWith(
                    [s = device.secure](providers::Ref &) { return std::static_pointer_cast<SecureKeyValueStore>(s); }),
                mediaStorageTlsProvider.overrideWith(
                    [tls = peers.tls()](providers::Ref &) { return std::optional<QSslConfiguration>(tls); }),
                avatarDownloadTlsProvider.overrideWith(
                    [tls = peers.tls()](providers::Ref &) { return std::optional<QSslConfiguration>(tls); })};
    }
    // The order matters: _container is built with _scheduler, so the scheduler must come first,
    // and it is then also destroyed last.
    async::QtScheduler _scheduler;
    providers::ProviderContainer _container;
    std::shared_ptr<SessionRuntimeBinding> _binding;
};

// One set of peers per suite, reset before every test.
class MediaServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_peers = new MediaPeers(); }
    static void TearDownTestSuite()
    {
        delete s_peers;
        s_peers = nullptr;
    }
    void SetUp() override
    {
        // Stops before reset() when the peers did not start, as there may be no service to call. A
        // fatal failure in SetUp also skips the test body.
        ASSERT_TRUE(s_peers->error().isEmpty()) << s_peers->error().toStdString();
        s_peers->service().reset();
    }
    static MediaPeers &peers() { return *s_peers; }

private:
    static inline MediaPeers *s_peers = nullptr;
};

} // namespace media_test
