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

// Whether the upload has reached a point, from the service's request log and the store's log.
using Reached = std::function<bool(const nlohmann::json &requests, const nlohmann::json &storage)>;

struct KillPoint {
    std::string name;
    int queuedVerificationReads; // reads the service answers as still verifying
    std::vector<Reached> kills;  // one client run killed at each, in turn; then a run to the end
    // A kill while the asset creation is in flight may land after the record marked the creation
    // unconfirmed and before its answer was kept: the restart then refuses to create a second asset
    // (MEDIA_UPLOAD_PREPARE_UNCONFIRMED) instead of resuming, which is the specified outcome.
    bool mayEndUnconfirmed = false;
};

size_t storedParts(const nlohmann::json &storage)
{
    size_t stored = 0;
    for (const auto &entry : storage["log"]) {
        stored += entry["method"] == "PUT" && entry["status"] == 200 ? 1 : 0;
    }
    return stored;
}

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

Reached afterRequests(const char *method, const char *pathPart, int times = 1)
{
    return [=](const nlohmann::json &requests, const nlohmann::json &) {
        return count(requests, method, [=](const std::string &p) { return contains(p, pathPart); }) >= times;
    };
}

Reached afterStoredParts(size_t parts)
{
    return [parts](const nlohmann::json &, const nlohmann::json &storage) { return storedParts(storage) >= parts; };
}

// A PUT of the part the store has begun to take and not yet answered.
Reached whilePartIsSent(const char *partNumber)
{
    return [partNumber](const nlohmann::json &, const nlohmann::json &storage) {
        for (const auto &entry : storage["log"]) {
            if (entry["method"] == "PUT" && entry["status"] == 0 && entry["partNumber"] == partNumber) {
                return true;
            }
        }
        return false;
    };
}

// In pipeline order. A point between two requests kills while the next one may already be in
// flight, which is the case a crash meets.
const std::vector<KillPoint> &killPoints()
{
    const Reached completing = [](const nlohmann::json &r, const nlohmann::json &) {
        return count(r, "POST", [](const std::string &p) {
                   return !contains(p, "/upload-session") && p.size() > 9 && p.compare(p.size() - 9, 9, "/complete") == 0;
               }) >= 1;
    };
    const Reached preparing = [](const nlohmann::json &r, const nlohmann::json &) {
        return count(r, "POST", [](const std::string &p) { return p == "/media/assets"; }) >= 1;
    };
    const Reached verifying = afterRequests("GET", "/verification");
    static const std::vector<KillPoint> points = {
        {"during prepare", 0, {preparing}, true},
        {"after prepare", 0, {afterRequests("POST", "/upload-session")}},
        {"while the first part is sent", 0, {whilePartIsSent("1")}},
        {"after the store took one part", 0, {afterStoredParts(1)}},
        {"after the first part is confirmed", 0, {afterRequests("POST", "/upload-session/parts/")}},
        {"after the store took two parts", 0, {afterStoredParts(2)}},
        {"after the second part is confirmed", 0, {afterRequests("POST", "/upload-session/parts/", 2)}},
        {"while the third part is sent", 0, {whilePartIsSent("3")}},
        {"after the store took every part", 0, {afterStoredParts(3)}},
        {"after the third part is confirmed", 0, {afterRequests("POST", "/upload-session/parts/", 3)}},
        {"during complete", 0, {afterRequests("POST", "/upload-session/complete")}},
        {"during asset completion", 0, {completing}},
        {"during verification", 3, {verifying}},
        {"between verification polls", 3, {afterRequests("GET", "/verification", 2)}},
        // Resumed runs killed again: the record of a resumed upload must survive a crash as well.
        {"after prepare and again after a part", 0, {afterRequests("POST", "/upload-session"), afterStoredParts(1)}},
        {"after each part in turn", 0, {afterStoredParts(1), afterStoredParts(2), afterStoredParts(3)}},
        {"during the resumed session read", 0,
         {afterStoredParts(1), afterRequests("GET", "/upload-session")}},
        {"after a part and during complete", 0, {afterStoredParts(1), afterRequests("POST", "/upload-session/complete")}},
        {"during complete and during verification", 3, {afterRequests("POST", "/upload-session/complete"), verifying}},
        {"at every step from prepare to verification", 3,
         {afterRequests("POST", "/upload-session"), afterStoredParts(2), completing, verifying}},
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
    ASSERT_FALSE(point.kills.empty());
    if (point.queuedVerificationReads > 0) {
        peers().verification(point.queuedVerificationReads);
    }
    // The closing steps are quick enough that a client could finish before the kill lands; held
    // answers keep it waiting there, as a slow service would.
    peers().service().control("POST", QStringLiteral("/__media/hold"),
                              nlohmann::json{{"sessionComplete", 1500}, {"assetComplete", 1500}});
    const QString file = writeFile();

    for (size_t run = 0; run < point.kills.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        // Requests count from this run's start; the store's log counts from the first run.
        const size_t earlier = peers().service().requests().size();
        std::unique_ptr<QProcess> client = startClient(file);
        bool killed = false;
        QElapsedTimer waited;
        waited.start();
        while (client->state() == QProcess::Running && waited.elapsed() < 120000) {
            const nlohmann::json all = peers().service().requests();
            const nlohmann::json since(all.begin() + static_cast<std::ptrdiff_t>(std::min(earlier, all.size())), all.end());
            if (point.kills[run](since, peers().storage())) {
                client->kill(); // SIGKILL: no destructor, no flush
                killed = true;
                break;
            }
            client->waitForFinished(5);
        }
        client->waitForFinished(30000);
        if (!killed) {
            GTEST_SKIP() << "the upload finished before the point was seen; exit " << client->exitCode();
        }
        EXPECT_EQ(client->exitStatus(), QProcess::CrashExit);
    }

    peers().service().control("POST", QStringLiteral("/__media/hold"), nlohmann::json::object());
    std::unique_ptr<QProcess> restarted = startClient(file);
    ASSERT_TRUE(restarted->waitForFinished(180000));
    EXPECT_EQ(restarted->exitStatus(), QProcess::NormalExit);
    if (point.mayEndUnconfirmed && restarted->exitCode() != 0) {
        EXPECT_TRUE(peers().storedPuts().empty()) << "nothing is sent for an unconfirmed creation";
        EXPECT_LE(peers().assets()["assets"].size(), 1u) << "never a second asset";
        return;
    }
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
