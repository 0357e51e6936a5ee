/*
 * Drives a Windows self-update end to end: the release manifest is read from a test origin, the
 * installer is downloaded, checked against size, digest and signature, and then started. The
 * updater and the action launcher are real; the server and the program that checks and starts
 * installers are doubles that record what they were asked. The fixture's SetUp builds the whole
 * chain and publishes a good release, and a test then republishes or flips one setting before it
 * launches. Several tests call SetUp again for a second round, which renews the network objects
 * and doubles but keeps the same temporary directory.
 */
#include "base/async/qt_scheduler.h"
#include "core/network/http_transport.h"
#include "core/network/http_transport_error.h"
#include "features/client_update/domain/client_release_policy_repository.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/domain/client_update_snooze_store.h"
#include "features/client_update/updater/installer_launcher.h"
#include "features/client_update/updater/native_client_update_action_launcher.h"
#include "features/client_update/updater/windows_app_updater.h"
#include "shared/crypto/sha256.h"
#include "shared/errors/state_error.h"
#include "support/async_wait.h"
#include "support/release_origin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

using vantrel::test::awaitResult;
using vantrel::test::ReleaseOrigin;
using vantrel::test::ReleaseRoute;

namespace {

// Sits between the policy's minimum build 100 and its target 180, so by default this client is
// supported but has a newer release to move to.
constexpr int clientBuild = 120;
// Serves as the client's own source commit and as the commit in the published manifest and
// installer path, so the two never differ in these tests.
const QString commit(40, QLatin1Char('c'));

// One instance is shared by the updater, through its signature callback, and by the action
// launcher. Starts and exits go into one list, to which the fixture's preparation step also
// appends, so a single comparison proves the order across all three. Signature checks are kept
// apart, which is why an empty event list still allows a check to have happened.
class RecordingInstallerLauncher final : public InstallerLauncher {
public:
    bool verifySignature(const QString &path) override
    {
        // Recorded before the answer is given, so a refused signature leaves its path here too.
        signatureChecks.append(path);
        return signatureValid;
    }
    void startDetached(const QString &path, const QStringList &arguments) override
    {
        events.append(QStringLiteral("start"));
        startedPath = path;
        startedArguments = arguments;
    }
    void requestApplicationExit() override { events.append(QStringLiteral("exit")); }

    bool signatureValid = true;
    QStringList signatureChecks;
    QStringList events;
    QString startedPath;
    QStringList startedArguments;
};

// Only the target build and the decision vary; the version texts stay fixed. policy(190), for
// example, still says 1.6.0, so a test that uses it differs from the default in the build number
// alone.
ClientReleasePolicy policy(int targetBuild = 180, ClientReleaseDecision decision = ClientReleaseDecision::updateRequired)
{
    return ClientReleasePolicy{.decision = decision,
                               .platform = VantrelClientPlatform::windows,
                               .minimum = {QStringLiteral("1.5.0"), 100, 3},
                               .target = {QStringLiteral("1.6.0"), targetBuild, 3},
                               .action = {ClientUpdateActionType::openDownloadPage, QStringLiteral("https://x/")}};
}

QByteArray randomBytes(qsizetype size)
{
    // The buffer starts with indeterminate content, which is fine only because the loop below
    // writes each byte before anything reads one.
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto &byte : bytes) {
        // The upper bound is exclusive, so the values run from 0 to 255 and cover every byte.
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromStdString(sha256::hex(std::string_view(bytes.constData(), bytes.size())));
}

class WindowsAppUpdaterTest : public ::testing::Test {
public:
    // One origin serves the whole suite; SetUp clears its state so that routes and logged requests
    // of one test don't reach the next.
    static void SetUpTestSuite() { s_origin = new ReleaseOrigin(); }
    static void TearDownTestSuite()
    {
        delete s_origin;
        s_origin = nullptr;
    }

    // Also called by hand inside tests that go through several cases. The temporary directory and
    // the scheduler are not rebuilt here, so a file left by one case would still be there in the
    // next.
    void SetUp() override
    {
        ASSERT_TRUE(s_origin->isRunning()) << s_origin->startupError().toStdString();
        s_origin->reset();
        ASSERT_TRUE(temp.isValid());
        // A source that was cancelled in an earlier round would hand its cancelled state to the
        // next launch, so each round gets a new one.
        cancel = async::CancellationSource();
        reports.clear();
        // Drops the callback of an earlier round, which could otherwise cancel the new download as
        // well.
        onReport = {};
        // 307,217 bytes, which is no multiple of the 16 or 32 KiB chunk sizes used below: at 32
        // KiB it makes nine full chunks and a last one of 12,305 bytes.
        installerBytes = randomBytes(300 * 1024 + 17);
        publish(installerBytes);

        HttpClientOptions options;
        options.connectTimeout = async::Millis(20000);
        options.receiveTimeout = async::Millis(30000);
        // With redirects off, the 302 case further down ends as a bad response instead of leading
        // to another address.
        options.redirects = HttpRedirectPolicy::none;
        options.sslConfiguration = s_origin->sslConfiguration();
        http = std::make_shared<HttpTransport>(scheduler, options);
        installerLauncher = std::make_shared<RecordingInstallerLauncher>();
        // The signature callback holds its own shared pointer to the recording double, so the
        // double lives at least as long as the updater that may call it.
        updater = std::make_shared<WindowsAppUpdater>(
            ClientIdentity{.version = QStringLiteral("1.5.0"), .buildNumber = clientBuild, .sourceCommit = commit},
            s_origin->origin(), http, temp.path(),
            [launcher = installerLauncher](const QString &path) { return launcher->verifySignature(path); });
        // Receives the same double as the updater's callback, so checks, starts and exits of one
        // launch can all be read from one object.
        launcher = std::make_shared<NativeClientUpdateActionLauncher>(updater, installerLauncher, clientDirectory);
    }

    // Publishes a manifest of build 180 naming `bytes` (or the given digest and size), and the bytes.
    void publish(const QByteArray &bytes, int build = 180, std::optional<QString> digest = {},
                 std::optional<qint64> size = {}, ReleaseRoute installer = {})
    {
        // A given digest goes into both the installer address and the sha256 field. The manifest
        // therefore agrees with itself, and a mismatch can only show once the downloaded bytes are
        // hashed.
        const QString sha = digest.value_or(hexOf(bytes));
        // The build number fills the first marker; the commit and digest then fill the other two
        // in a single pass, so neither inserted text is searched for markers again.
        installerPath = QStringLiteral("/releases/closed-beta/windows/1.6.0/%1/%2/Vantrel-Setup-%3.exe")
                            .arg(build)
                            .arg(commit, sha);
        // The counter is shared by the suite and rises before use, so the first file is
        // installer-1.bin and no later publish overwrites bytes that an earlier route names.
        const QString file = QDir(s_origin->scratchDirectory()).filePath(QStringLiteral("installer-%1.bin").arg(++s_files));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // Closing writes out buffered data, so the file is complete before a route points to it.
        out.close();
        // The caller's route supplies only the behaviour, such as status, headers or chunking; its
        // path and file are replaced here.
        installer.path = installerPath;
        installer.file = file;
        s_origin->route(installer);
        // The size override changes only what the manifest claims. The served bytes stay as given,
        // which is how a test makes the two disagree.
        s_origin->route(ReleaseRoute{
            .path = QStringLiteral("/releases/closed-beta/latest.json"),
            .json = nlohmann::json{{"schemaVersion", 2},
                                   {"channel", "closed_beta"},
                                   {"windows",
                                    {{"version", "1.6.0"},
                                     {"buildNumber", build},
                                     {"sizeBytes", size.value_or(bytes.size())},
                                     {"sha256", sha.toStdString()},
                                     {"sourceCommit", commit.toStdString()},
                                     {"url", s_origin->url(installerPath).toString().toStdString()}}}}});
    }

    // Tied to version 1.6.0 and build 180. It does not follow the build passed to publish, so it
    // is meaningful only for releases published with that number.
    [[nodiscard]] QString finalPath() const
    {
        return QDir(temp.path()).filePath(QStringLiteral("Vantrel/updates/Vantrel-1.6.0-180-Windows-x64.exe"));
    }
    // The download's working name; it should exist only while an update is in progress, so the
    // tests check for its absence after success and failure alike.
    [[nodiscard]] QString partPath() const { return finalPath() + QStringLiteral(".part"); }
    // Counts requests for the most recently published installer since the origin was last reset.
    // Manifest requests don't count.
    [[nodiscard]] int installerDownloads()
    {
        int count = 0;
        for (const auto &request : s_origin->requests()) {
            count += request["path"] == installerPath.toStdString() ? 1 : 0;
        }
        return count;
    }

    // Launches and gives the failure's message ("" on success), recording progress.
    template <typename Error = ClientUpdateActionException>
    std::optional<Error> launchFailure(ClientReleasePolicy target = policy())
    {
        // Only the requested error type is caught. Any other exception leaves this helper and
        // fails the test, so a failure of the wrong kind can't pass for the expected one.
        try {
            awaitResult(launcher->launch(target, prepare(), cancel.token(), progressListener()));
        } catch (const Error &error) {
            return error;
        }
        return std::nullopt;
    }
    ClientUpdateActionLauncher::PrepareInstallation prepare()
    {
        // Writes to the same list as the installer double, so a test can see whether preparation
        // ran before the start.
        return [this]() -> QCoro::Task<void> {
            installerLauncher->events.append(QStringLiteral("prepare"));
            co_return;
        };
    }
    ClientUpdateActionLauncher::ProgressListener progressListener()
    {
        return [this](const ClientUpdateProgress &p) {
            // The report is stored before the callback runs, so a callback that cancels still
            // leaves the report that triggered it in the list.
            reports.push_back(p);
            // Calling an empty std::function throws, and most rounds set no callback.
            if (onReport) {
                onReport(p);
            }
        };
    }
    [[nodiscard]] static bool isCancelled(const std::optional<HttpTransportError> &error)
    {
        // An empty optional means the launch succeeded, so a cancellation that was ignored makes
        // this false.
        return error && error->category() == HttpFailureCategory::cancelled;
    }

    static ReleaseOrigin *s_origin;
    static int s_files;
    std::shared_ptr<async::QtScheduler> scheduler = std::make_shared<async::QtScheduler>();
    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // directory, though repeated SetUp calls within one test share it.
    QTemporaryDir temp;
    // Contains a space, so the /DIR argument is tested with a path that needs its quotes.
    QString clientDirectory = QStringLiteral("/opt/Vantrel Client");
    QByteArray installerBytes;
    QString installerPath;
    std::shared_ptr<HttpTransport> http;
    std::shared_ptr<RecordingInstallerLauncher> installerLauncher;
    std::shared_ptr<WindowsAppUpdater> updater;
    std::shared_ptr<NativeClientUpdateActionLauncher> launcher;
    async::CancellationSource cancel;
    std::vector<ClientUpdateProgress> reports;
    std::function<void(const ClientUpdateProgress &)> onReport;
};

ReleaseOrigin *WindowsAppUpdaterTest::s_origin = nullptr;
int WindowsAppUpdaterTest::s_files = 0;

TEST_F(WindowsAppUpdaterTest, DownloadsVerifiesAndStartsTheInstallerWithTheFiveArguments)
{
    EXPECT_FALSE(launchFailure());

    QFile installed(finalPath());
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), installerBytes);
    EXPECT_FALSE(QFileInfo::exists(partPath()));

    // Preparation comes before the start, and the exit is requested only after the installer was
    // started; the reverse would close the client with nothing running to replace it.
    EXPECT_EQ(installerLauncher->events, (QStringList{"prepare", "start", "exit"}));
    EXPECT_EQ(installerLauncher->startedPath, finalPath());
    // The expected directory passes through the same separator conversion as on Windows, where
    // slashes become backslashes; on other platforms the text stays unchanged.
    EXPECT_EQ(installerLauncher->startedArguments,
              (QStringList{"/SILENT", "/NORESTART", "/CLOSEAPPLICATIONS",
                           "/DIR=\"" + QDir::toNativeSeparators(clientDirectory) + "\"", "/VANTRELUPDATE=1"}));
    // Rules out a coincidence: if the two were equal, a launcher that passed the working directory
    // would satisfy the argument check as well.
    EXPECT_NE(clientDirectory, QDir::currentPath());
    // Exactly one check, made on the partial file. An installer thus gets its final name only
    // after its signature was accepted.
    EXPECT_EQ(installerLauncher->signatureChecks, QStringList{partPath()});

    // Four is the least a full run can give: checking, one download report, verifying and
    // installing. It also keeps the index of the second-last report in range.
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports.front().stage, ClientUpdateStage::checking);
    EXPECT_EQ(reports[reports.size() - 2].stage, ClientUpdateStage::verifying);
    EXPECT_EQ(reports.back().stage, ClientUpdateStage::installing);
    qint64 lastReceived = 0;
    for (const auto &report : reports) {
        if (report.stage == ClientUpdateStage::downloading) {
            EXPECT_EQ(report.totalBytes, installerBytes.size());
            // Strictly rising from zero, so neither an empty first report nor a repeated count is
            // allowed.
            EXPECT_GT(report.receivedBytes, lastReceived);
            lastReceived = report.receivedBytes;
        }
    }
    // The last download report must reach the full size, so progress can't stop short of 100
    // percent.
    EXPECT_EQ(lastReceived, installerBytes.size());

    const auto requests = s_origin->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0]["path"], "/releases/closed-beta/latest.json");
    // The manifest keeps one fixed address while its content changes with each release, so a
    // cached answer could hide a new one.
    EXPECT_EQ(requests[0]["headers"].value("cache-control", ""), "no-cache");
    for (const auto &request : requests) {
        // Holds for the manifest and the installer request alike.
        EXPECT_FALSE(request["headers"].contains("x-vantrel-build-number")) << request.dump();
    }
}

TEST_F(WindowsAppUpdaterTest, WithoutALengthTheManifestSizeGivesThePercentage)
{
    // The response leaves out its length, so the total in the progress reports has to come from
    // the manifest's sizeBytes.
    publish(installerBytes, 180, {}, {}, ReleaseRoute{.noLength = true, .chunkSize = 32 * 1024});
    EXPECT_FALSE(launchFailure());
    int downloading = 0;
    for (const auto &report : reports) {
        if (report.stage == ClientUpdateStage::downloading) {
            ++downloading;
            EXPECT_EQ(report.totalBytes, installerBytes.size());
            EXPECT_TRUE(report.fraction().has_value());
        }
    }
    // How many reports arrive depends on how the body is buffered; at least one must carry it.
    EXPECT_GE(downloading, 1);
}

TEST_F(WindowsAppUpdaterTest, ReusesAMatchingInstallerAndReplacesAStaleOne)
{
    EXPECT_FALSE(launchFailure());
    EXPECT_EQ(installerDownloads(), 1);
    // Clears the request log, so the next count covers the second launch alone. The routes are
    // then published again; the same bytes give the same digest and so the same installer path.
    s_origin->reset();
    publish(installerBytes);

    // A second update of the same release: the verified file is still there.
    EXPECT_FALSE(launchFailure());
    // The manifest is read again, but the file on disk already matches it, so the installer itself
    // isn't requested.
    EXPECT_EQ(installerDownloads(), 0);
    EXPECT_EQ(installerLauncher->startedPath, finalPath());

    // Same size, other content: downloaded again and replaced.
    QByteArray stale = installerBytes;
    // XOR with a nonzero value always changes the byte. The length stays the same, so only the
    // digest can tell this file from the good one.
    stale[100] = static_cast<char>(stale[100] ^ 0x5a);
    {
        // The inner block ends the file's life, which closes it and writes the data out before the
        // next launch reads it.
        QFile file(finalPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(stale);
    }
    s_origin->reset();
    publish(installerBytes);
    EXPECT_FALSE(launchFailure());
    EXPECT_EQ(installerDownloads(), 1);
    QFile installed(finalPath());
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), installerBytes);
}

TEST_F(WindowsAppUpdaterTest, AFailedVerificationLeavesNoFileAndStartsNothing)
{
    // Each case changes one thing on top of the good release that SetUp publishes; all four must
    // end with the same message and no file.
    struct Case {
        const char *name;
        std::function<void(WindowsAppUpdaterTest &)> arrange;
    };
    // The digest case uses 64 valid hex digits, so the manifest is accepted and the failure arises
    // from the bytes. The size cases claim one byte more and 1,000 bytes fewer than are sent. In
    // the last case the bytes are right and only the signature check says no.
    const std::vector<Case> cases{
        {"digest differs", [](WindowsAppUpdaterTest &t) { t.publish(t.installerBytes, 180, QString(64, 'a')); }},
        {"size differs", [](WindowsAppUpdaterTest &t) { t.publish(t.installerBytes, 180, {}, t.installerBytes.size() + 1); }},
        {"server sends more than announced",
         [](WindowsAppUpdaterTest &t) { t.publish(t.installerBytes, 180, {}, t.installerBytes.size() - 1000); }},
        {"signature refused", [](WindowsAppUpdaterTest &t) { t.installerLauncher->signatureValid = false; }},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Must come before arrange, because it publishes the good release and creates a new
        // installer double, and would undo the change.
        SetUp();
        testCase.arrange(*this);
        const auto failure = launchFailure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message(), QStringLiteral("安装包校验失败，请重新下载。"));
        EXPECT_FALSE(QFileInfo::exists(partPath()));
        EXPECT_FALSE(QFileInfo::exists(finalPath()));
        // Preparation writes to this list too, so this also shows that verification fails before
        // any preparation begins.
        EXPECT_TRUE(installerLauncher->events.isEmpty());
    }
}

TEST_F(WindowsAppUpdaterTest, TransportFailuresRemoveThePartialFile)
{
    // One missing file, one redirect and one server error. The location header is sent with all
    // three but has a meaning only for the 302.
    for (const int status : {404, 302, 500}) {
        SCOPED_TRACE(status);
        SetUp();
        publish(installerBytes, 180, {}, {},
                ReleaseRoute{.status = status, .headers = {{"location", "https://127.0.0.1/elsewhere"}}});
        // The transport's own error type reaches the caller here, unlike a failed verification,
        // which arrives as an update action error.
        const auto failure = launchFailure<HttpTransportError>();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->category(), HttpFailureCategory::badResponse);
        EXPECT_FALSE(QFileInfo::exists(partPath()));
        EXPECT_TRUE(installerLauncher->events.isEmpty());
    }
}

TEST_F(WindowsAppUpdaterTest, CancellingDuringOrAfterTheDownloadLeavesNoPartialFile)
{
    // After the last chunk, before verification.
    onReport = [this](const ClientUpdateProgress &p) {
        // By now all bytes have arrived, so no network call is left to notice the cancellation;
        // the updater has to look at the token itself.
        if (p.stage == ClientUpdateStage::verifying) {
            cancel.cancel();
        }
    };
    EXPECT_TRUE(isCancelled(launchFailure<HttpTransportError>()));
    EXPECT_FALSE(QFileInfo::exists(partPath()));
    EXPECT_FALSE(QFileInfo::exists(finalPath()));
    EXPECT_TRUE(installerLauncher->events.isEmpty());

    // In the middle of the download.
    SetUp();
    // In 16 KiB pieces the installer makes 19 chunks, and the delay between them keeps the
    // transfer open long enough for the cancel to land before the end.
    publish(installerBytes, 180, {}, {}, ReleaseRoute{.chunkSize = 16 * 1024, .chunkDelayMs = 20});
    onReport = [this](const ClientUpdateProgress &p) {
        if (p.stage == ClientUpdateStage::downloading) {
            cancel.cancel();
        }
    };
    EXPECT_TRUE(isCancelled(launchFailure<HttpTransportError>()));
    EXPECT_FALSE(QFileInfo::exists(partPath()));
    EXPECT_TRUE(installerLauncher->events.isEmpty());
}

TEST_F(WindowsAppUpdaterTest, AFailedPreparationStopsBeforeTheInstallerStarts)
{
    // The unreachable co_return makes this lambda a coroutine. Without it the lambda would be a
    // plain function that throws when called, not a task that fails when awaited.
    const auto failing = []() -> QCoro::Task<void> {
        throw StateError("Required update preparation incomplete.");
        co_return;
    };
    // Preparation runs only after the download was verified, which is why the final file exists
    // below although the launch failed. No progress listener is given here.
    EXPECT_THROW(awaitResult(launcher->launch(policy(), failing, cancel.token(), {})), StateError);
    EXPECT_TRUE(installerLauncher->events.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(finalPath())); // the verified installer stays for the retry
}

TEST_F(WindowsAppUpdaterTest, RefusesABuildThatIsNotNewerAndAWrongAction)
{
    // The manifest, the policy and the client all name build 120: an equal build is not newer, so
    // there is nothing to install.
    publish(installerBytes, clientBuild);
    auto failure = launchFailure(policy(clientBuild));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("更新包尚未就绪，请稍后重试。"));

    // The manifest is older than the policy's target.
    publish(installerBytes, 180);
    // Build 180 is newer than the client's 120 but doesn't reach the 190 the policy asks for, so
    // installing it would not satisfy the policy.
    failure = launchFailure(policy(190));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("更新包尚未就绪，请稍后重试。"));

    ClientReleasePolicy reload = policy();
    // Everything else in the policy stays valid, so the action type alone causes the refusal, and
    // it is a StateError and not a message for the user.
    reload.action.type = ClientUpdateActionType::reload;
    try {
        awaitResult(launcher->launch(reload, prepare(), cancel.token(), {}));
        FAIL() << "accepted a reload action";
    } catch (const StateError &error) {
        EXPECT_STREQ(error.what(), "Invalid native update action.");
    }
    EXPECT_TRUE(installerLauncher->events.isEmpty());
}

TEST_F(WindowsAppUpdaterTest, NewerVersionNamesOnlyABuildAboveTheClientsOwn)
{
    // The policy's target is 150 while the manifest offers 180: the answer names the build that
    // can really be downloaded.
    const auto newer = awaitResult(launcher->newerVersion(policy(150, ClientReleaseDecision::allowed)));
    ASSERT_TRUE(newer);
    EXPECT_EQ(*newer, (ClientReleaseVersion{QStringLiteral("1.6.0"), 180, 3}));

    publish(installerBytes, clientBuild);
    // Build 120 equals the client's own, so the result is empty; having no newer version is not an
    // error.
    EXPECT_FALSE(awaitResult(launcher->newerVersion(policy())));

    // Replaces the manifest at the same address. An unreadable manifest must throw, so that it
    // can't be mistaken for having no newer version.
    s_origin->route(ReleaseRoute{.path = QStringLiteral("/releases/closed-beta/latest.json"),
                                 .json = nlohmann::json{{"schemaVersion", 1}}});
    try {
        (void)awaitResult(launcher->newerVersion(policy()));
        FAIL() << "read a schema 1 manifest";
    } catch (const ClientUpdateActionException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("更新信息暂时无法读取。"));
    }
}

// The gate over the real launcher: a required update is prepared once, when it is entered, and
// the launcher's readiness call joins that preparation instead of running it again.
class OneAnswerRepository final : public ClientReleasePolicyRepository {
public:
    // The default policy makes the update required, which is what sends the controller into
    // preparation.
    QCoro::Task<ClientReleasePolicy> fetch() override { co_return policy(); }
};
class NoSnoozeStore final : public ClientUpdateSnoozeStore {
public:
    // With no stored time there is never a snooze in force, so the store can't influence the phase
    // the controller reaches.
    QCoro::Task<std::optional<QDateTime>> readUntil(QString) override { co_return std::nullopt; }
    QCoro::Task<void> saveUntil(QString, QDateTime) override { co_return; }
};

TEST_F(WindowsAppUpdaterTest, ARequiredUpdateRunsItsPreparationOnce)
{
    AppConfig config;
    config.environment = QStringLiteral("staging");
    config.appVersion = QStringLiteral("1.5.0");
    config.buildNumber = QString::number(clientBuild);
    config.platform = VantrelClientPlatform::windows;
    // Declared before the controller, whose callback holds a reference to it, so it is destroyed
    // after the controller.
    int preparations = 0;
    std::shared_ptr<NativeClientUpdateActionLauncher> native = launcher;
    ClientUpdateController controller(
        std::make_shared<OneAnswerRepository>(), config, native,
        [&preparations]() -> QCoro::Task<void> {
            ++preparations;
            co_return;
        },
        std::make_shared<NoSnoozeStore>(), *scheduler);

    awaitResult(controller.check());
    ASSERT_EQ(controller.state().phase, ClientUpdatePhase::required);
    // check() can return while the preparation it began is still running, so the count is read
    // only after that has ended.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !controller.isPreparingRequiredUpdate(); }));
    EXPECT_EQ(preparations, 1);

    awaitResult(controller.performUpdateAction());
    EXPECT_EQ(preparations, 1);
    // The fixture's own preparation step isn't used here, so the list holds no "prepare"; the
    // counter above stands in for it.
    EXPECT_EQ(installerLauncher->events, (QStringList{"start", "exit"}));
    controller.dispose();
}

} // namespace
