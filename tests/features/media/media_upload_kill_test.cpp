// A multipart upload (3 parts of 8 MiB, two workers) whose client process is killed with SIGKILL at
// points of the pipeline and started again on the same device stores: every upload resumes, no part
// the store took is sent again, and the service ends with exactly one asset.
//
// The client is this executable again, running the child test below with its settings in the
// environment; the parent watches the service's request log to know where the upload is.

#include "media_service_fixture.h"

#include "platform/json_file_preferences_store.h"
#include "features/media/domain/media_upload_source.h"
#include "shared/json/json_parse.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <functional>
#include <map>

using namespace media_test;

namespace {

constexpr qint64 kPart = 8388608;
constexpr qint64 kSize = 3 * kPart;
const char *const kChildSettings = "VANTREL_MEDIA_KILL_CHILD";
const QString kScope = QStringLiteral("chatVideo:isl_tinglan_0001:room-1");

// One client process: the local service, the store's origin and CA, the device's preferences folder.
class ChildClient {
public:
    explicit ChildClient(const nlohmann::json &settings)
        : _preferences(std::make_shared<JsonFilePreferencesStore>(QString::fromStdString(settings["preferences"].get<std::string>())))
        , _container(_scheduler, overrides(settings))
    {
        auto runtime = _container.read(sessionRuntimeProvider.handle());
        _binding = runtime->bind(std::make_shared<CallbackSessionCredentialReader>(
            []() -> QCoro::Task<std::optional<QString>> { co_return kToken; }));
        vantrel::test::awaitResult(_container.read(authTokenStorageProvider.handle())->saveAccessToken(kToken));
        _binding->publish(SessionIdentity::active(kUser));
    }
    ~ChildClient() { _binding->dispose(); }

    MediaAssetsRepository &repository() { return *_container.read(mediaAssetsRepositoryProvider.handle()); }

private:
    std::vector<providers::ProviderOverride> overrides(const nlohmann::json &settings)
    {
        AppConfigSettings config = AppConfigSettings::localService(settings["port"].get<quint16>());
        config.mediaStorageOrigin = QString::fromStdString(settings["storageOrigin"].get<std::string>());
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(settings["ca"].get<std::string>())));
        auto secure = std::make_shared<FakeSecureKeyValueStore>();
        return {async::overrideScheduler(_scheduler),
                overrideAppConfig(AppConfig::fromSettings(config)),
                preferencesStoreProvider.overrideWith([p = _preferences](providers::Ref &) { return std::static_pointer_cast<PreferencesStore>(p); }),
                secureKeyValueStoreProvider.overrideWith(
                    [secure](providers::Ref &) { return std::static_pointer_cast<SecureKeyValueStore>(secure); }),
                mediaStorageTlsProvider.overrideWith([tls](providers::Ref &) { return std::optional<QSslConfiguration>(tls); }),
                avatarDownloadTlsProvider.overrideWith([tls](providers::Ref &) { return std::optional<QSslConfiguration>(tls); })};
    }
    async::QtScheduler _scheduler;
    std::shared_ptr<JsonFilePreferencesStore> _preferences;
    providers::ProviderContainer _container;
    std::shared_ptr<SessionRuntimeBinding> _binding;
};

// The client side: runs only when started by the parent below.
TEST(MediaUploadKillChild, UploadsTheFileOnce)
{
    const QByteArray raw = qgetenv(kChildSettings);
    if (raw.isEmpty()) {
        GTEST_SKIP() << "started by MediaUploadKillTest";
    }
    const nlohmann::json settings = nlohmann::json::parse(raw.toStdString());
    ChildClient client(settings);
    const QString path = QString::fromStdString(settings["file"].get<std::string>());
    PrepareMediaAssetRequest request;
    request.kind = MediaAssetKind::chatVideo;
    request.mimeType = QStringLiteral("video/mp4");
    request.sizeBytes = kSize;
    const MediaAsset asset = vantrel::test::awaitResult(
        client.repository().uploadDraft(
            MediaUploadCancellation::create(), [](const MediaUploadProgress &) {},
            MediaUploadPayload::fromSource(mediaFileSource(path, kSize), QStringLiteral("video/mp4"), QStringLiteral("three.mp4")),
            std::nullopt, request, kScope),
        120000);
    EXPECT_EQ(asset.status, MediaAssetStatus::completed);
}

struct KillPoint {
    const char *name;
    int queuedVerificationReads; // reads the service answers as still verifying
    // Whether the upload has reached the point, from the service's request log and store PUTs.
    std::function<bool(const nlohmann::json &requests, size_t storedPuts)> reached;
};

int count(const nlohmann::json &requests, const char *method, const std::function<bool(const std::string &)> &path)
{
    int found = 0;
    for (const auto &entry : requests) {
        if (entry.value("kind", "") == "http" && entry.value("method", "") == method && path(entry.value("path", ""))) {
            ++found;
        }
    }
    return found;
}

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

KillPoint afterRequests(const char *name, const char *method, const char *pathPart, int times = 1, int queuedReads = 0)
{
    return {name, queuedReads, [=](const nlohmann::json &requests, size_t) {
                return count(requests, method, [=](const std::string &p) { return contains(p, pathPart); }) >= times;
            }};
}

KillPoint afterStoredParts(const char *name, size_t parts)
{
    return {name, 0, [parts](const nlohmann::json &, size_t puts) { return puts >= parts; }};
}

// In pipeline order. A point between two requests kills while the next one may already be in
// flight, which is the case a crash meets.
const std::vector<KillPoint> &killPoints()
{
    static const std::vector<KillPoint> points = {
        {"during prepare", 0,
         [](const nlohmann::json &r, size_t) {
             return count(r, "POST", [](const std::string &p) { return p == "/media/assets"; }) >= 1;
         }},
        afterRequests("after prepare", "POST", "/upload-session"),
        afterStoredParts("after the store took one part", 1),
        afterRequests("after the first part is confirmed", "POST", "/upload-session/parts/"),
        afterStoredParts("after the store took two parts", 2),
        afterRequests("after the second part is confirmed", "POST", "/upload-session/parts/", 2),
        afterStoredParts("after the store took every part", 3),
        afterRequests("after the third part is confirmed", "POST", "/upload-session/parts/", 3),
        afterRequests("during complete", "POST", "/upload-session/complete"),
        {"during asset completion", 0,
         [](const nlohmann::json &r, size_t) {
             return count(r, "POST", [](const std::string &p) {
                        return !contains(p, "/upload-session") && p.size() > 9 && p.compare(p.size() - 9, 9, "/complete") == 0;
                    }) >= 1;
         }},
        afterRequests("during verification", "GET", "/verification", 1, 3),
        afterRequests("between verification polls", "GET", "/verification", 2, 3),
    };
    return points;
}

class MediaUploadKillTest : public MediaServiceTest, public ::testing::WithParamInterface<size_t> {
protected:
    QTemporaryDir device;

    QString writeFile()
    {
        QByteArray bytes(kSize, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), static_cast<qsizetype>(kSize / 4));
        const QString path = QDir(device.path()).filePath(QStringLiteral("three.mp4"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    std::unique_ptr<QProcess> startClient(const QString &file)
    {
        const nlohmann::json settings{{"port", peers().service().port()},
                                      {"storageOrigin", peers().storageOrigin().toStdString()},
                                      {"ca", peers().caPath().toStdString()},
                                      {"preferences", QDir(device.path()).filePath(QStringLiteral("preferences")).toStdString()},
                                      {"file", file.toStdString()}};
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildSettings), QString::fromStdString(settings.dump()));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=MediaUploadKillChild.UploadsTheFileOnce")});
        EXPECT_TRUE(process->waitForStarted(30000));
        return process;
    }
};

TEST_P(MediaUploadKillTest, AKilledClientResumesWithoutResendingParts)
{
    const KillPoint &point = killPoints()[GetParam()];
    SCOPED_TRACE(point.name);
    if (point.queuedVerificationReads > 0) {
        peers().verification(point.queuedVerificationReads);
    }
    const QString file = writeFile();

    std::unique_ptr<QProcess> first = startClient(file);
    bool killed = false;
    QElapsedTimer waited;
    waited.start();
    while (first->state() == QProcess::Running && waited.elapsed() < 120000) {
        if (point.reached(peers().service().requests(), peers().storedPuts().size())) {
            first->kill(); // SIGKILL: no destructor, no flush
            killed = true;
            break;
        }
        first->waitForFinished(10);
    }
    first->waitForFinished(30000);
    if (!killed) {
        std::string paths;
        for (const auto &entry : peers().service().requests()) {
            paths += entry.value("method", "") + " " + entry.value("path", "") + "\n";
        }
        GTEST_SKIP() << "the upload finished before the point was seen; exit " << first->exitCode() << "\n" << paths;
    }
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);

    std::unique_ptr<QProcess> restarted = startClient(file);
    ASSERT_TRUE(restarted->waitForFinished(180000));
    EXPECT_EQ(restarted->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(restarted->exitCode(), 0);

    std::map<std::string, int> sends;
    for (const auto &put : peers().storedPuts()) {
        ++sends[put["key"].get<std::string>() + "#" + put.value("partNumber", nlohmann::json(0)).dump()];
    }
    EXPECT_EQ(sends.size(), 3u);
    for (const auto &[part, count] : sends) {
        EXPECT_EQ(count, 1) << part << " was stored more than once";
    }
    EXPECT_EQ(peers().assets()["assets"].size(), 1u) << peers().assets().dump();
}

INSTANTIATE_TEST_SUITE_P(KillPoints, MediaUploadKillTest, ::testing::Range<size_t>(0, killPoints().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             std::string name = killPoints()[info.param].name;
                             for (char &c : name) {
                                 if (c == ' ') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
