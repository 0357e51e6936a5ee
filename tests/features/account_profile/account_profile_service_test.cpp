// The account profile against real peers: the local service with its object store, and a client
// container whose session controller resolves the sample user from a stored token. The profile
// controller comes from its provider, so the wiring to the session, the media pipeline, the
// avatar caches and the views a save reads again is the application's own.

#include "app/wiring/account_profile_wiring.h"
#include "features/account_profile/account_profile_controller_provider.h"
#include "features/account_profile/data/avatar_image_processor.h"

#include "../media/media_service_fixture.h"
#include "features/island_members/island_members_providers.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/islands/controllers/my_islands_controller.h"
#include "features/islands/controllers/my_islands_providers.h"
#include "features/media/avatar_providers.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "features/session/session_controller_provider.h"
#include "features/session/session_repository_providers.h"
#include "support/test_paths.h"

#include <QFile>

namespace {

using media_test::kToken;
using media_test::kUser;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

// Runs the fixture through the real processor with the crop it suggests, so the tests upload what
// the application would. The open is checked with EXPECT because gtest's ASSERT macros need a
// function returning void.
AvatarUploadCandidate processedAvatar()
{
    QFile file(vantrel::test::sourcePath(QStringLiteral("tests/features/account_profile/fixtures/avatar/orientation-6.jpg")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const AvatarImageProcessor processor;
    const AvatarEditableSource source = processor.prepareEditable(file.readAll(), QStringLiteral("portrait.jpg"));
    return processor.processEditable(source, source.initialCrop);
}

// A signed-in client on one device: it owns the scheduler, the container built on it and the
// page's subscription. The device holds the stores and the peers hold the service, so both outlast
// a client.
class ProfileClient {
public:
    ProfileClient(media_test::MediaPeers &peers, const media_test::Device &device)
        : _container(std::in_place, _scheduler, overrides(_scheduler, peers, device))
    {
        // The token has to be stored before resolve() runs, because the session finds its user
        // from it.
        awaitResult(_container->read(authTokenStorageProvider.handle())->saveAccessToken(kToken));
        auto session = _container->read(sessionControllerProvider.handle());
        (void)awaitResult(session->resolve());
    }

    // Not copyable, since the container is built around this object's own scheduler.
    ProfileClient(const ProfileClient &) = delete;
    ProfileClient &operator=(const ProfileClient &) = delete;
    ~ProfileClient()
    {
        // The page lets go first, then the container is disposed, and the loop is drained last.
        // The scheduler is a member and still exists during the drain, so clean-up work that needs
        // it can finish.
        _page = {};
        _container.reset();
        // The clean-ups the container's disposal started end on the loop's next turns.
        vantrel::test::drainEventLoop();
    }

    SessionController &session() { return *_container->read(sessionControllerProvider.handle()); }
    providers::ProviderContainer &container() { return *_container; }

    // The page's hold on its controller.
    std::shared_ptr<AccountProfileController> openProfile(const QString &islandId = QString())
    {
        // The callback does nothing because only the subscription matters: it keeps the provider's
        // controller alive, so the read below returns the instance being held. Opening another
        // profile replaces the previous hold.
        std::function<void(std::shared_ptr<AccountProfileController> &)> onChange = [](auto &) {};
        _page = _container->listen(accountProfileControllerProvider(islandId), std::move(onChange));
        return _container->read(accountProfileControllerProvider(islandId));
    }
    // Drops the hold as leaving the page would; references the test keeps to the controller are
    // not affected.
    void closeProfile() { _page = {}; }

private:
    static std::vector<providers::ProviderOverride> overrides(async::Scheduler &scheduler, media_test::MediaPeers &peers,
                                                              const media_test::Device &device)
    {
        AppConfigSettings settings = AppConfigSettings::localService(static_cast<quint16>(peers.service().port()));
        // Uploads go to the peers' object store, a different origin from the service, which is why
        // its TLS configuration is overridden below as well.
        settings.mediaStorageOrigin = peers.storageOrigin();
        // Only the surroundings are replaced: scheduler, configuration, device stores and TLS. The
        // profile views wiring is the application's own, so the refresh after a save takes its
        // real path.
        return {async::overrideScheduler(scheduler),
                overrideAppConfig(AppConfig::fromSettings(settings)),
                accountProfileViewsWiring(),
                preferencesStoreProvider.overrideWith([p = device.preferences](providers::Ref &) { return p; }),
                secureKeyValueStoreProvider.overrideWith(
                    [s = device.secure](providers::Ref &) { return std::static_pointer_cast<SecureKeyValueStore>(s); }),
                mediaStorageTlsProvider.overrideWith(
                    [tls = peers.tls()](providers::Ref &) { return std::optional<QSslConfiguration>(tls); })};
    }

    // Declared before the container because the container is constructed with it and must be
    // destroyed first.
    async::QtScheduler _scheduler;
    // Optional so that the destructor can dispose of it early and drain the loop while the other
    // members still exist.
    std::optional<providers::ProviderContainer> _container;
    async::Subscription _page;
};

// The helpers ask the service for its own records, so a test can tell what was really stored from
// what the client believes.
class AccountProfileServiceTest : public media_test::MediaServiceTest {
protected:
    // Returns the whole list of users, not just the signed-in one; callers search it by id.
    nlohmann::json me()
    {
        return peers().service().control("GET", QStringLiteral("/__control/world"))["users"];
    }
    // Three outcomes stay distinct: the avatar id, an empty string when the user has none, and a
    // fixed text when the user is not in the list.
    std::string avatarOfSampleUser()
    {
        const nlohmann::json users = me();
        for (const auto &user : users) {
            if (user["id"] == kUser.toStdString()) {
                return user["avatarMediaId"].is_string() ? user["avatarMediaId"].get<std::string>() : std::string();
            }
        }
        return "missing user";
    }
    nlohmann::json avatarAssets()
    {
        nlohmann::json found = nlohmann::json::array();
        // Kept in a named variable because the loop refers to a part of it; a temporary could be
        // gone before the first pass.
        const nlohmann::json all = peers().assets();
        for (const auto &asset : all["assets"]) {
            if (asset["kind"] == "AVATAR") {
                // Keeps the service's order, which the callers rely on when they take the first or
                // last asset.
                found.push_back(asset);
            }
        }
        return found;
    }
};

// Follows one avatar through the whole chain: the processed bytes, the service's asset, the user
// record, the session and the image cache must agree on the same id and content.
TEST_F(AccountProfileServiceTest, SavedAvatarIsUploadedCommittedAndShownAtOnce)
{
    media_test::Device device;
    ProfileClient client(peers(), device);
    ASSERT_TRUE(client.session().state().currentUser);
    auto controller = client.openProfile();
    const AvatarUploadCandidate avatar = processedAvatar();
    controller->stageAvatar(avatar);

    // The spaces around the name are typed on purpose; the session below must hold the trimmed
    // form. The wait is long because the upload runs against real peers.
    EXPECT_TRUE(awaitResult(controller->save(QStringLiteral("  潮汐 ")), 60000));
    const nlohmann::json assets = avatarAssets();
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]["status"], "COMPLETED");
    // Compares the service's size with the processed bytes, which shows that the result of the
    // crop was sent and not the original file.
    EXPECT_EQ(assets[0]["sizeBytes"], avatar.bytes.size());
    const std::string assetId = assets[0]["id"].get<std::string>();
    EXPECT_EQ(avatarOfSampleUser(), assetId);
    // The session has the new user at once, and the avatar controller holds the uploaded bytes.
    ASSERT_TRUE(client.session().state().currentUser);
    EXPECT_EQ(client.session().state().currentUser->avatarMediaId, std::optional<QString>(QString::fromStdString(assetId)));
    EXPECT_EQ(client.session().state().currentUser->displayName, QStringLiteral("潮汐"));
    client.container().read(sessionControllerProvider.handle()); // let a pending rebuild run
    EXPECT_EQ(client.container().read(accountProfileControllerProvider(QString())), controller)
        << "a new name or avatar of the same user keeps the page's controller";
    auto avatars = client.container().read(avatarImageControllerProvider.handle());
    ASSERT_TRUE(avatars);
    // Read without waiting for a load: the entry is ready because the save put the uploaded bytes
    // in the cache under the new id.
    const AvatarImageEntry shown = avatars->entry(QString::fromStdString(assetId));
    EXPECT_EQ(shown.status, AvatarImageStatus::ready);
    EXPECT_EQ(shown.bytes, avatar.bytes);
    EXPECT_TRUE(awaitResult(client.container().read(mediaAssetsRepositoryProvider.handle())->pendingUploads(
                                mediaUploadScope(MediaAssetKind::avatar, std::nullopt, kUser)))
                    .isEmpty())
        << "the finished upload leaves no unfinished record";

    // A refused avatar id is shown as it comes; the next save asks the pipeline for the upload again.
    peers().service().control("POST", QStringLiteral("/__control/script"),
                              nlohmann::json{{"method", "PATCH"}, {"path", "/users/me"}, {"status", 422},
                                             {"body", {{"code", "AVATAR_MEDIA_INVALID"}, {"message", "no"}}}});
    // Staged again because the successful save cleared the picture.
    controller->stageAvatar(avatar);
    EXPECT_FALSE(awaitResult(controller->save(QStringLiteral("潮汐")), 60000));
    EXPECT_EQ(controller->state().failure->code(), QStringLiteral("AVATAR_MEDIA_INVALID"));
    // The scripted refusal has been used up by the save before, so this one reaches the service's
    // normal answer. The user must end with the last avatar asset listed.
    EXPECT_TRUE(awaitResult(controller->save(QStringLiteral("潮汐")), 60000));
    EXPECT_EQ(avatarOfSampleUser(), avatarAssets().back()["id"].get<std::string>());
}

// A saved name reaches every view that shows the user: the island list and the island's members,
// voice rooms and scene are read again.
TEST_F(AccountProfileServiceTest, ASavedNameRefreshesTheViewsThatShowTheUser)
{
    media_test::Device device;
    ProfileClient client(peers(), device);
    const QString island = QStringLiteral("isl_tinglan_0001");
    providers::ProviderContainer &c = client.container();
    std::vector<async::Subscription> held;
    // The views are held as open pages would hold them, so they exist when the save asks for them
    // to be read again. The list is declared after the client, so the holds end before the
    // container does.
    held.push_back(c.keepAlive(myIslandsControllerProvider.handle()));
    held.push_back(c.keepAlive(voiceRoomsControllerProvider(island)));
    held.push_back(c.keepAlive(islandMembersControllerProvider(island)));
    held.push_back(c.keepAlive(islandSceneControllerProvider(island)));
    const auto myIslands = c.read(myIslandsControllerProvider.handle());
    const auto voiceRooms = c.read(voiceRoomsControllerProvider(island));
    // Both first reads are started and waited for before the baseline is counted; otherwise a late
    // first load could pass for the refresh.
    const auto listed = myIslands->refresh();
    const auto roomsRead = voiceRooms->refresh();
    EXPECT_TRUE(waitUntil([&] { return listed.isReady() && roomsRead.isReady(); }, 10000));
    // Counts the requests that reached the service, so a view answered from a cache would not
    // pass.
    const auto reads = [&](const char *path) {
        return peers().service().requests(QStringLiteral("GET"), QString::fromLatin1(path)).size();
    };
    const std::size_t lists = reads("/users/me/islands");
    const std::size_t rooms = reads("/islands/isl_tinglan_0001/voice-rooms");
    auto controller = client.openProfile(island);
    EXPECT_TRUE(awaitResult(controller->save(QStringLiteral("潮汐")), 60000));
    // Looks for more than the baseline rather than an exact number, and waits because the request
    // may arrive after the save has returned.
    EXPECT_TRUE(waitUntil([&] { return reads("/users/me/islands") > lists; }, 10000)) << "my islands";
    EXPECT_TRUE(waitUntil([&] { return reads("/islands/isl_tinglan_0001/voice-rooms") > rooms; }, 10000))
        << "the island's voice rooms";
}

// The page closes while the service still verifies the upload; reopened, the unfinished record
// is resumed past its transfer and commits the same asset without sending the bytes again.
TEST_F(AccountProfileServiceTest, AnUnfinishedUploadIsResumedFromItsRecord)
{
    media_test::Device device;
    ProfileClient client(peers(), device);
    // Set before the save, so that the upload can be caught below while its verification is still
    // queued.
    peers().verification(1);
    auto controller = client.openProfile();
    controller->stageAvatar(processedAvatar());
    auto saving = controller->save(QStringLiteral("海风"));
    // A queued verification means the transfer is over but the asset is not yet completed, the
    // point at which the page is closed.
    ASSERT_TRUE(waitUntil([this] {
        const auto assets = avatarAssets();
        return !assets.empty() && assets[0]["verificationState"] == "QUEUED";
    }, 30000));
    client.closeProfile();
    controller->dispose(); // as the provider does once the page is gone
    // The given-up save is awaited before the last reference to its controller goes, so its
    // coroutine does not outlive the object.
    EXPECT_FALSE(awaitResult(std::move(saving), 60000));
    controller.reset();
    const std::string assetId = avatarAssets()[0]["id"].get<std::string>();
    // Taken after the first save has ended, so a transfer caused by the resumption would show as
    // an extra entry.
    const auto putsBefore = peers().storedPuts().size();

    auto reopened = client.openProfile();
    const auto records = awaitResult(client.container().read(mediaAssetsRepositoryProvider.handle())->pendingUploads(
        mediaUploadScope(MediaAssetKind::avatar, std::nullopt, kUser)));
    ASSERT_EQ(records.size(), 1);
    // In either of these two phases the resumption would need the picture again, and the new page
    // has none.
    EXPECT_NE(records[0].phase, MediaUploadPhase::prepared);
    EXPECT_NE(records[0].phase, MediaUploadPhase::transferring);
    EXPECT_TRUE(awaitResult(reopened->resumeAvatar(records[0], QStringLiteral("海风")), 60000));
    // The same id as before the page closed, with one avatar asset in total, shows that the
    // recorded upload was finished rather than replaced.
    EXPECT_EQ(avatarOfSampleUser(), assetId);
    EXPECT_EQ(avatarAssets().size(), 1u);
    EXPECT_EQ(peers().storedPuts().size(), putsBefore) << "no bytes sent again";
}

// The service's profile edit accepts only the user's own completed avatar assets.
TEST_F(AccountProfileServiceTest, TheServiceRefusesAvatarsThatAreNotTheUsersCompletedAvatars)
{
    media_test::Device device;
    ProfileClient client(peers(), device);
    // Puts an asset straight into the service without the upload pipeline, which allows owners and
    // states the client could not produce itself.
    const auto seed = [](const char *id, const char *owner, const char *kind, const char *status) {
        peers().service().control("POST", QStringLiteral("/__media/seed"),
                                  nlohmann::json{{"id", id}, {"ownerUserId", owner}, {"kind", kind}, {"status", status},
                                                 {"base64", "iVBORw0KGgo="}});
    };
    // The first asset is valid in each respect; the next three differ from it in one property
    // each, owner, kind and status in turn, so each refusal has a single cause.
    seed("ma_own_avatar", "usr_demo_0001", "AVATAR", "COMPLETED");
    seed("ma_foreign", "usr_someone_else", "AVATAR", "COMPLETED");
    seed("ma_voice", "usr_demo_0001", "VOICE_BUBBLE", "COMPLETED");
    seed("ma_pending", "usr_demo_0001", "AVATAR", "PENDING");
    // Calls the repository directly, so the refusals come from the service and not from checks in
    // the profile controller.
    auto repository = client.container().read(sessionRepositoryProvider.handle());
    const CurrentUser user = *client.session().state().currentUser;
    struct Case {
        const char *label;
        std::optional<QString> avatar;
        // Either the failure code or "saved", which lets one comparison cover both outcomes.
        const char *expected;
    };
    // The order matters at the end: the user's own avatar is set just before the case that clears
    // it, so there is something to clear.
    const Case cases[] = {
        {"another user's avatar", QStringLiteral("ma_foreign"), "AVATAR_MEDIA_INVALID"},
        {"not an avatar", QStringLiteral("ma_voice"), "AVATAR_MEDIA_INVALID"},
        {"not completed", QStringLiteral("ma_pending"), "AVATAR_MEDIA_INVALID"},
        {"unknown", QStringLiteral("ma_nothing"), "AVATAR_MEDIA_INVALID"},
        {"own completed avatar", QStringLiteral("ma_own_avatar"), "saved"},
        {"none clears it", std::nullopt, "saved"},
    };
    for (const Case &c : cases) {
        QString outcome = QStringLiteral("saved");
        // Only an ApiFailure becomes an outcome; another exception escapes the loop and fails the
        // test.
        try {
            const CurrentUser saved = awaitResult(repository->updateCurrentUser(c.avatar, user, QStringLiteral("海风")));
            EXPECT_EQ(saved.avatarMediaId, c.avatar) << c.label;
        } catch (const ApiFailure &failure) {
            outcome = failure.code();
        }
        EXPECT_EQ(outcome, QString::fromLatin1(c.expected)) << c.label;
    }
}

} // namespace
