// Avatars against the local service: the checked download, the default avatar for bytes that are
// not the image they claim to be, and the caches across a client restart.

#include "base/async/qt_scheduler.h"
#include "core/network/api_failure.h"
#include "features/media/avatar_providers.h"
#include "features/media/data/avatar/http_avatar_image_remote_data_source.h"
#include "features/media/presentation/vantrel_user_avatar.h"
#include "declared_png.h"
#include "media_service_fixture.h"

#include <QBuffer>
#include <QImage>

namespace {

using media_test::Device;
using media_test::kUser;
using media_test::MediaClient;
using media_test::MediaServiceTest;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

constexpr qint64 kLimit = 5242880;

QByteArray pngBytes()
{
    return media_test::pngOf(QSize(8, 8));
}

class AvatarServiceTest : public MediaServiceTest {
protected:
    QString seedAvatar(const QByteArray &bytes, const char *mimeType = "image/png")
    {
        const nlohmann::json seeded = peers().service().control(
            "POST", QStringLiteral("/__media/seed"),
            nlohmann::json{{"ownerUserId", kUser.toStdString()}, {"kind", "AVATAR"}, {"mimeType", mimeType},
                           {"base64", bytes.toBase64().toStdString()}});
        return QString::fromStdString(seeded["id"].get<std::string>());
    }

    // The asset reads at the service and the byte reads at the store of one avatar.
    std::pair<int, int> avatarReads(const QString &mediaId)
    {
        const int assetReads = static_cast<int>(peers().service().requests("GET", QStringLiteral("/media/assets/") + mediaId).size());
        int byteReads = 0;
        const nlohmann::json storage = peers().storage();
        for (const auto &entry : storage["log"]) {
            if (entry["method"] == "GET" && entry["key"] == "seed/" + mediaId.toStdString()) {
                ++byteReads;
            }
        }
        return {assetReads, byteReads};
    }

    // Loads one avatar through the signed-in client's controller and gives what the avatar view
    // shows once the controller has decoded it.
    static VantrelUserAvatar::Content shown(MediaClient &client, const QString &mediaId)
    {
        auto controller = client.container().read(avatarImageControllerProvider.handle());
        const async::SharedFuture<void> loaded = controller->ensureLoaded(std::nullopt, mediaId);
        EXPECT_TRUE(waitUntil([&] { return loaded.isReady(); }, 20000));
        EXPECT_FALSE(controller->isLoading(mediaId)) << "the answer settles with the load";
        VantrelUserAvatar avatar({.seed = kUser, .label = QStringLiteral("阿岚"), .radius = 20,
                                  .avatarMediaId = mediaId, .controller = controller});
        EXPECT_TRUE(waitUntil([&] { return avatar.content() != VantrelUserAvatar::Content::loading; }, 10000));
        return avatar.content();
    }
};

// Downloads `totalBytes` whose body holds after `pauseAfterBytes`: a client that waited for more
// bytes (or for the whole body) would run into its 12 s receive time-out instead of refusing the
// avatar, so the refusal is awaited for less than that.
void expectRefusedWithoutMoreBytes(media_test::MediaPeers &peers, HttpAvatarImageRemoteDataSource &source,
                                   const char *mode, qint64 pauseAfterBytes)
{
    const std::string key = std::string("oversized-") + mode;
    const nlohmann::json stream = peers.service().control(
        "POST", QStringLiteral("/__media/stream"),
        nlohmann::json{{"key", key}, {"mode", mode}, {"totalBytes", 8 * 1024 * 1024}, {"pauseAfterBytes", pauseAfterBytes}});
    try {
        awaitResult(source.download(QString::fromStdString(stream["url"].get<std::string>())), 10000);
        ADD_FAILURE() << "an oversized avatar was accepted";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("AVATAR_DOWNLOAD_INVALID"));
    } catch (const std::runtime_error &error) {
        ADD_FAILURE() << "the download went on past the limit: " << error.what();
    }
    const nlohmann::json storage = peers.storage();
    for (const auto &served : storage["log"]) {
        if (served["key"] == "raw/" + key) {
            EXPECT_FALSE(served.value("complete", false)) << served.dump();
            EXPECT_LE(served.value("size", qint64(0)), pauseAfterBytes) << served.dump();
        }
    }
}

TEST_F(AvatarServiceTest, DownloadsStopOnceTheBytesReceivedPassTheLimit)
{
    auto source = std::make_shared<HttpAvatarImageRemoteDataSource>(std::make_shared<async::QtScheduler>(), peers().tls());
    expectRefusedWithoutMoreBytes(peers(), *source, "chunked", kLimit + 1);

    // The limit itself is a valid avatar size.
    const nlohmann::json atLimit = peers().service().control(
        "POST", QStringLiteral("/__media/stream"), nlohmann::json{{"key", "at-limit"}, {"mode", "chunked"}, {"totalBytes", kLimit}});
    const QByteArray bytes = awaitResult(source->download(QString::fromStdString(atLimit["url"].get<std::string>())), 30000);
    EXPECT_EQ(bytes.size(), kLimit);
    source->dispose();
}

// The body stalls early, so Qt sends no progress of its own: the declared length alone must end it.
TEST_F(AvatarServiceTest, DownloadsStopAtADeclaredLengthOverTheLimit)
{
    auto source = std::make_shared<HttpAvatarImageRemoteDataSource>(std::make_shared<async::QtScheduler>(), peers().tls());
    expectRefusedWithoutMoreBytes(peers(), *source, "length", 65536);
    source->dispose();
}

TEST_F(AvatarServiceTest, BytesThatAreNotTheClaimedImageShowTheDefaultAvatar)
{
    QByteArray truncatedPng = pngBytes().left(16);
    const QString good = seedAvatar(pngBytes());
    const QString wrongSignature = seedAvatar(QByteArray("GIF89a") + QByteArray(40, '\0'));
    const QString undecodable = seedAvatar(truncatedPng);
    const QString claimedJpeg = seedAvatar(pngBytes(), "image/jpeg");
    const QString huge = seedAvatar(media_test::pngDeclaring(20000, 20000));

    Device device;
    MediaClient client(peers(), device);
    EXPECT_EQ(shown(client, good), VantrelUserAvatar::Content::image);
    EXPECT_EQ(shown(client, wrongSignature), VantrelUserAvatar::Content::defaultAvatar);
    EXPECT_EQ(shown(client, undecodable), VantrelUserAvatar::Content::defaultAvatar);
    EXPECT_EQ(shown(client, claimedJpeg), VantrelUserAvatar::Content::defaultAvatar);
    // A small file that declares 20000 x 20000 is refused before anything is decoded.
    EXPECT_EQ(shown(client, huge), VantrelUserAvatar::Content::defaultAvatar);
    EXPECT_EQ(client.container().read(avatarImageControllerProvider.handle())->picture(huge).status,
              AvatarPictureStatus::refused);
}

TEST_F(AvatarServiceTest, ARestartShowsCachedAvatarsWithoutARequest)
{
    const QString mediaId = seedAvatar(pngBytes());
    Device device;
    {
        MediaClient first(peers(), device);
        EXPECT_EQ(shown(first, mediaId), VantrelUserAvatar::Content::image);
    }
    const std::pair<int, int> readsBefore = avatarReads(mediaId);
    EXPECT_EQ(readsBefore, std::make_pair(1, 1));

    MediaClient restarted(peers(), device);
    EXPECT_EQ(shown(restarted, mediaId), VantrelUserAvatar::Content::image);
    EXPECT_EQ(avatarReads(mediaId), readsBefore);
}

} // namespace
