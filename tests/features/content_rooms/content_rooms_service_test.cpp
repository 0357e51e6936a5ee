// The content rooms against real peers: the repository over the API client and the local
// service, the chat controller through a commit whose answer is lost and an image upload, and
// the file saver against the service's https object store with its limits.

#include "../media/media_service_fixture.h"

#include "core/storage/auth_token_keys.h"
#include "features/content_rooms/content_room_providers.h"
#include "features/session/session_controller_provider.h"
#include "features/content_rooms/data/chat_image_loader.h"
#include "features/content_rooms/data/content_room_file_saver.h"
#include "features/content_rooms/data/content_room_retry_draft_store.h"
#include "features/content_rooms/domain/content_rooms_repository.h"
#include "shared/errors/format_error.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSemaphore>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;
using namespace media_test;

namespace {

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kCafe = QStringLiteral("bld_cafe");
const QString kChat = QStringLiteral("/islands/isl_tinglan_0001/buildings/bld_cafe/chat/messages");

QCoro::Task<void> settled(async::SharedFuture<void> future)
{
    co_await future.whenSettled();
}

// One client as the application builds it: its session controller resolves the stored token.
class ChatClient {
public:
    explicit ChatClient(MediaPeers &peers) : _container(_scheduler, overrides(peers))
    {
        (void)awaitResult(_container.read(sessionControllerProvider.handle())->resolve());
    }

    providers::ProviderContainer &container() { return _container; }

private:
    std::vector<providers::ProviderOverride> overrides(MediaPeers &peers)
    {
        AppConfigSettings settings = AppConfigSettings::localService(static_cast<quint16>(peers.service().port()));
        settings.mediaStorageOrigin = peers.storageOrigin();
        _secure->seed(auth_token_keys::accessToken, kToken);
        return {async::overrideScheduler(_scheduler), overrideAppConfig(AppConfig::fromSettings(settings)),
                preferencesStoreProvider.overrideWith([p = _preferences](providers::Ref &) { return p; }),
                secureKeyValueStoreProvider.overrideWith(
                    [s = _secure](providers::Ref &) { return std::static_pointer_cast<SecureKeyValueStore>(s); }),
                mediaStorageTlsProvider.overrideWith(
                    [tls = peers.tls()](providers::Ref &) { return std::optional<QSslConfiguration>(tls); })};
    }

    async::QtScheduler _scheduler;
    std::shared_ptr<PreferencesStore> _preferences = std::make_shared<FakePreferencesStore>();
    std::shared_ptr<FakeSecureKeyValueStore> _secure = std::make_shared<FakeSecureKeyValueStore>();
    providers::ProviderContainer _container;
};

class ContentRoomsServiceTest : public MediaServiceTest {
protected:
    void SetUp() override
    {
        MediaServiceTest::SetUp();
        client = std::make_unique<ChatClient>(peers());
    }

    ContentRoomsRepository &repository() { return *client->container().read(contentRoomsRepositoryProvider.handle()); }

    std::shared_ptr<TextChatController> controller()
    {
        auto &container = client->container();
        link = container.keepAlive(textChatControllerProvider({kCafe, kIsland}));
        auto chat = container.read(textChatControllerProvider({kCafe, kIsland}));
        awaitResult(settled(chat->refresh()));
        return chat;
    }

    nlohmann::json storedMessages()
    {
        return peers().service().world()["contentRooms"]["chats"]["isl_tinglan_0001/bld_cafe"]["messages"];
    }

    std::unique_ptr<ChatClient> client;
    async::Subscription link;
};

TEST_F(ContentRoomsServiceTest, PagesBackThroughTheHistoryThirtyAtATime)
{
    const TextChatPage first = awaitResult(repository().fetchMessages(kIsland, kCafe, QString()));
    ASSERT_EQ(first.messages.size(), 30);
    EXPECT_TRUE(first.canSend);
    ASSERT_TRUE(first.nextCursor);
    const TextChatPage second = awaitResult(repository().fetchMessages(kIsland, kCafe, first.nextCursor));
    EXPECT_EQ(second.messages.first().id, "msg_bld_cafe_00290");
    const auto gets = peers().service().requests(QStringLiteral("GET"), kChat);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0]["query"], nlohmann::json({{"limit", "30"}})) << "an empty cursor is not sent";
    EXPECT_EQ(gets[1]["query"]["cursor"], first.nextCursor->toStdString());
}

TEST_F(ContentRoomsServiceTest, IdsTravelAsOneEncodedSegmentAndABrokenPageIsInvalidData)
{
    EXPECT_THROW((void)awaitResult(repository().fetchMessages(kIsland, QStringLiteral("a b/c"))), ApiFailure);
    const auto log = peers().service().requests();
    EXPECT_EQ(log.back()["path"], "/islands/isl_tinglan_0001/buildings/a%20b%2Fc/chat/messages");

    peers().service().script(QStringLiteral("GET"), kChat, 200,
                             nlohmann::json{{"data", {{"messages", nlohmann::json::array()}, {"nextCursor", nullptr}}}});
    try {
        (void)awaitResult(repository().fetchMessages(kIsland, kCafe));
        FAIL() << "decoded";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.kind(), ApiFailureKind::invalidResponse);
        EXPECT_EQ(failure.code(), "INVALID_CONTENT_ROOM_DATA");
        EXPECT_EQ(failure.message(), "Expected JSON object.");
    }
}

TEST_F(ContentRoomsServiceTest, AMessageWhoseCommitAnswerWasLostIsSentAgainWithItsIdAndShownOnce)
{
    const auto chat = controller();
    ASSERT_EQ(chat->state().status, ContentRoomLoadStatus::ready);
    // The service stores the message, then the answer is lost on the way (a gateway's time-out).
    vantrel::test::ScriptedAnswer lost;
    lost.method = QStringLiteral("POST");
    lost.path = kChat;
    lost.passThrough = true;
    lost.status = 504;
    lost.body = nlohmann::json{{"code", "GATEWAY_TIMEOUT"}, {"message", "upstream"}};
    peers().service().script(lost);
    EXPECT_FALSE(awaitResult(chat->sendText(QStringLiteral("灯塔今晚亮吗？"))));
    ASSERT_TRUE(chat->state().actionFailure);
    EXPECT_EQ(storedMessages().size(), 321u) << "the commit happened";

    EXPECT_TRUE(awaitResult(chat->sendText(QStringLiteral("灯塔今晚亮吗？"))));
    const auto posts = peers().service().requests(QStringLiteral("POST"), kChat);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["body"]["clientMessageId"], posts[1]["body"]["clientMessageId"]);
    EXPECT_EQ(storedMessages().size(), 321u) << "created once";
    const auto shown = [&](const QString &text) {
        const auto &messages = chat->state().messages;
        return std::count_if(messages.begin(), messages.end(), [&](const TextChatMessage &m) { return m.text == text; });
    };
    EXPECT_EQ(shown(QStringLiteral("灯塔今晚亮吗？")), 1);

    // A connection that drops after the commit: the HTTP stack may send the request once more on
    // its own, and whatever the client sees, one message stands.
    lost.status = 200;
    lost.body.reset();
    lost.abort = true;
    peers().service().script(lost);
    const bool sent = awaitResult(chat->sendText(QStringLiteral("还亮着")));
    if (!sent) {
        EXPECT_TRUE(awaitResult(chat->sendText(QStringLiteral("还亮着"))));
    }
    EXPECT_EQ(storedMessages().size(), 322u);
    EXPECT_EQ(shown(QStringLiteral("还亮着")), 1);
}

TEST_F(ContentRoomsServiceTest, AnUploadedImageIsNotUploadedAgainWhenItsCommitIsRetried)
{
    const auto chat = controller();
    QByteArray png;
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    const QString path = QDir(peers().scratch()).filePath(QStringLiteral("sea.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();
    ContentMediaDraft draft;
    draft.source = mediaFileSource(path, png.size());
    draft.fileName = QStringLiteral("sea.png");
    draft.mimeType = QStringLiteral("image/png");
    draft.sizeBytes = png.size();
    draft.fileIdentity = awaitResult(draft.source->identity());

    peers().service().script(QStringLiteral("POST"), kChat, 503, nlohmann::json{{"code", "UNAVAILABLE"}});
    EXPECT_FALSE(awaitResult(chat->sendMedia(QStringLiteral("海边"), draft, TextChatMessageKind::image), 60000));
    const size_t puts = peers().storedPuts().size();
    ASSERT_EQ(puts, 1u);
    EXPECT_TRUE(awaitResult(chat->sendMedia(QStringLiteral("海边"), draft, TextChatMessageKind::image), 60000));
    EXPECT_EQ(peers().storedPuts().size(), puts) << "not uploaded twice";
    const TextChatMessage &sent = chat->state().messages.last();
    EXPECT_EQ(sent.kind, TextChatMessageKind::image);
    ASSERT_TRUE(sent.mediaAsset);
    const MediaAsset asset = awaitResult(repository().fetchMessageMedia(kIsland, kCafe, sent.id));
    ASSERT_TRUE(asset.download && asset.download->downloadUrl);
    EXPECT_TRUE(asset.download->downloadUrl->startsWith(peers().storageOrigin()));
}

// --- Saving images from the object store.

class FileSaverServiceTest : public ContentRoomsServiceTest {
protected:
    QString streamUrl(const nlohmann::json &spec)
    {
        return QString::fromStdString(
            peers().service().control("POST", QStringLiteral("/__media/stream"), spec)["url"].get<std::string>());
    }

    QString target() const { return QDir(_folder.path()).filePath(QStringLiteral("saved.png")); }
    QStringList leftovers() const
    {
        return QDir(_folder.path()).entryList({QStringLiteral("*.part")}, QDir::Files);
    }

    // The save's outcome: "saved", "cancelled dialog" or the failure's text.
    std::string save(const QString &url, std::shared_ptr<ContentRoomDownloadToken> token = ContentRoomDownloadToken::create(),
                     ContentRoomDownloadLimits limits = {})
    {
        const ContentRoomFileSaver saver(std::make_shared<async::QtScheduler>(), peers().tls(), limits);
        const QString path = target();
        const ContentRoomFileSaver::ChooseSavePath choose = [path](QString) -> QCoro::Task<std::optional<QString>> {
            co_return path;
        };
        try {
            return awaitResult(saver.saveHttpsFile(token, QStringLiteral("sea.png"), url, choose), 60000) ? "saved"
                                                                                                         : "cancelled dialog";
        } catch (const std::exception &error) {
            return error.what();
        }
    }

    QByteArray targetBytes() const
    {
        QFile file(target());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir _folder;
};

TEST_F(FileSaverServiceTest, AWholeBodyReplacesTheTargetAndEveryFailureLeavesItAndNoTemporaryFile)
{
    QFile old(target());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old picture");
    old.close();

    struct Row {
        const char *name;
        nlohmann::json spec;
        std::string outcome;
    };
    const std::vector<Row> rows{
        {"declared_over_25_mib", {{"key", "big"}, {"totalBytes", 26214401}}, "Media download size is invalid."},
        {"undeclared_over_25_mib", {{"key", "huge"}, {"mode", "chunked"}, {"totalBytes", 26214400 + 65536}},
         "Media download size is invalid."},
        {"redirect", {{"key", "moved"}, {"totalBytes", 10}, {"status", 302}, {"location", "https://example.com/x"}},
         "Media download failed."},
        {"not_found", {{"key", "gone"}, {"totalBytes", 10}, {"status", 404}}, "Media download failed."},
        {"shorter_than_declared", {{"key", "short"}, {"totalBytes", 1000}, {"declaredBytes", 5000}},
         "Media download size is invalid."},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(save(streamUrl(row.spec)), row.outcome) << row.name;
        EXPECT_EQ(targetBytes(), "old picture") << row.name;
        EXPECT_TRUE(leftovers().isEmpty()) << row.name;
    }

    // Only https without user information is fetched at all.
    EXPECT_EQ(save(QStringLiteral("http://127.0.0.1:1/x.png")), "Untrusted media URL.");

    EXPECT_EQ(save(streamUrl({{"key", "fine"}, {"totalBytes", 300000}})), "saved");
    EXPECT_EQ(targetBytes(), QByteArray(300000, 'A'));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(FileSaverServiceTest, AStalledBodyTimesOutAndAClosedViewerLeavesNoFileNorConnection)
{
    ContentRoomDownloadLimits quick;
    quick.idleMs = 400;
    EXPECT_EQ(save(streamUrl({{"key", "stall"}, {"totalBytes", 400000}, {"pauseAfterBytes", 131072}}),
                   ContentRoomDownloadToken::create(), quick),
              "Media download stalled.");
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_FALSE(QFile::exists(target()));

    const auto token = ContentRoomDownloadToken::create();
    QTimer::singleShot(300, [token] { token->cancel(QStringLiteral("image-viewer-closed")); });
    EXPECT_EQ(save(streamUrl({{"key", "long"}, {"totalBytes", 400000}, {"pauseAfterBytes", 131072}}), token),
              "Media download cancelled.");
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(waitUntil(
        [&] {
            const nlohmann::json storage = peers().storage();
            for (const auto &entry : storage["log"]) {
                if (entry["key"] == "raw/long")
                    return entry.value("closed", false);
            }
            return false;
        },
        10000))
        << "the store saw the connection go";
}

// --- Chat pictures from the object store.

// A PNG chunk: length, type, data and the CRC-32 of type and data.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    const auto be32 = [&chunk](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk.append(char((v >> shift) & 0xFF));
    };
    be32(quint32(data.size()));
    const QByteArray body = QByteArray(type) + data;
    chunk.append(body);
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : body) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    be32(crc ^ 0xFFFFFFFFu);
    return chunk;
}

// A complete, valid one-bit grey PNG of white pixels: a few kilobytes on the wire, a hundred and
// eighty megabytes once decoded.
QByteArray whitePng(int width, int height)
{
    QByteArray header;
    for (const int v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(char((v >> shift) & 0xFF));
    header.append(char(1)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    const int rowBytes = (width + 7) / 8;
    QByteArray rows;
    rows.reserve(qsizetype(height) * (rowBytes + 1));
    for (int y = 0; y < height; ++y)
        rows.append(char(0)).append(QByteArray(rowBytes, char(0xFF)));
    const QByteArray zlib = qCompress(rows, 9).mid(4); // qCompress puts the length first
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) + pngChunk("IEND", {});
}

class ChatImageServiceTest : public ContentRoomsServiceTest {
protected:
    // `bytes` put into the object store; the presigned https URL that reads them.
    QString stored(const QString &key, const QByteArray &bytes)
    {
        const auto put = QString::fromStdString(peers().service().control(
            "POST", QStringLiteral("/__media/presign"),
            nlohmann::json{{"method", "PUT"}, {"key", key.toStdString()}, {"sizeBytes", bytes.size()}})["url"].get<std::string>());
        QNetworkAccessManager network;
        QNetworkRequest request((QUrl(put)));
        request.setSslConfiguration(peers().tls());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/png"));
        QNetworkReply *reply = network.put(request, bytes);
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 20000));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        reply->deleteLater();
        return QString::fromStdString(peers().service().control(
            "POST", QStringLiteral("/__media/presign"), nlohmann::json{{"method", "GET"}, {"key", key.toStdString()}})["url"].get<std::string>());
    }

    QImage load(ChatImageLoader &loader, const QString &key, const QString &url)
    {
        return awaitResult(loader.load(key, url, QSize(400, 400)), 30000);
    }

    QTemporaryDir _folder;
};

TEST_F(ChatImageServiceTest, APictureDeclaringTooManyPixelsIsRefusedBeforeItIsDecodedAndOthersAreScaledOffTheUiThread)
{
    // The decoders' allocation limit as the application sets it: it lets this picture through.
    const int limitBefore = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(192);
    const auto restore = qScopeGuard([limitBefore] { QImageReader::setAllocationLimit(limitBefore); });
    // A real file, written and read back: 7000 x 6500 = 45,500,000 pixels in about 12 KB.
    const QString path = QDir(_folder.path()).filePath(QStringLiteral("flood.png"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(whitePng(7000, 6500));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray flood = file.readAll();
    ASSERT_LT(flood.size(), 200'000);
    ASSERT_EQ(QImageReader(path).size(), QSize(7000, 6500)) << "a well-formed picture, not a broken one";

    QImage sea(1600, 1000, QImage::Format_RGB32);
    sea.fill(QColor(0x31, 0x5F, 0x68));
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    ASSERT_TRUE(sea.save(&encoded, "PNG"));

    const auto loader = std::make_shared<ChatImageLoader>(std::make_shared<async::QtScheduler>(), peers().tls());
    EXPECT_TRUE(load(*loader, QStringLiteral("msg_flood"), stored(QStringLiteral("flood.png"), flood)).isNull());
    EXPECT_FALSE(loader->cached(QStringLiteral("msg_flood"))) << "a refused picture is not kept";

    const QImage shown = load(*loader, QStringLiteral("msg_sea"), stored(QStringLiteral("sea.png"), encoded.data()));
    EXPECT_EQ(shown.size(), QSize(400, 400)) << "scaled while decoded to cover the tile, its middle kept";
    EXPECT_EQ(shown.pixelColor(10, 10), QColor(0x31, 0x5F, 0x68));
    ASSERT_TRUE(loader->cached(QStringLiteral("msg_sea")));

    // The decode runs on a worker: the caller gets a pending task and its event loop stays free.
    QCoro::Task<QImage> decoding = ChatImageLoader::decode(encoded.data(), QSize(400, 400));
    EXPECT_FALSE(decoding.isReady());
    EXPECT_EQ(awaitResult(std::move(decoding)).size(), QSize(400, 400));
    EXPECT_TRUE(awaitResult(ChatImageLoader::decode(flood, QSize(400, 400))).isNull());
    loader->close();
}

// What a picture of extreme proportions or size costs is what its tile shows: a 65,535 x 610
// picture (155 KB) was kept at 42,991 x 400, 69 MB, and the kept pictures are bounded in bytes.
TEST_F(ChatImageServiceTest, KeptPicturesAreNoLargerThanTheirTileAndBoundedInBytes)
{
    const int limitBefore = QImageReader::allocationLimit();
    applyDecoderAllocationLimit();
    const auto restore = qScopeGuard([limitBefore] { QImageReader::setAllocationLimit(limitBefore); });
    const auto loader = std::make_shared<ChatImageLoader>(std::make_shared<async::QtScheduler>(), peers().tls());

    const QImage strip = load(*loader, QStringLiteral("msg_strip"), stored(QStringLiteral("strip.png"), whitePng(65535, 610)));
    EXPECT_EQ(strip.size(), QSize(400, 400));

    // Every format decodes up to the cap, also WebP, which decodes whole before it is scaled.
    QImage square(6000, 6000, QImage::Format_RGB32);
    square.fill(QColor(0x31, 0x5F, 0x68));
    QBuffer webp;
    webp.open(QIODevice::WriteOnly);
    ASSERT_TRUE(square.save(&webp, "WEBP", 10));
    EXPECT_EQ(awaitResult(ChatImageLoader::decode(webp.data(), QSize(400, 400)), 30000).size(), QSize(400, 400));

    QBuffer png;
    png.open(QIODevice::WriteOnly);
    ASSERT_TRUE(square.copy(0, 0, 3000, 3000).save(&png, "PNG")); // 36 MB decoded
    square = QImage();
    const QString big = stored(QStringLiteral("big.png"), png.data());
    const QSize whole(3000, 3000);
    ASSERT_EQ(awaitResult(loader->load(QStringLiteral("msg_big_1"), big, whole), 30000).size(), whole);
    ASSERT_EQ(awaitResult(loader->load(QStringLiteral("msg_big_2"), big, whole), 30000).size(), whole);
    EXPECT_FALSE(loader->cached(QStringLiteral("msg_big_1"))) << "two of them pass the 64 MiB kept";
    EXPECT_TRUE(loader->cached(QStringLiteral("msg_big_2")));
    loader->close();
}

TEST(ChatImageDecode, EndsWithNoPictureWhenThePoolDropsItsJobUnrun)
{
    QImage tile(64, 64, QImage::Format_RGB32);
    tile.fill(Qt::white);
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    ASSERT_TRUE(tile.save(&encoded, "PNG"));

    // The pool's one worker is busy, so the decode waits in the queue, and the queue is cleared.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threadsBefore = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore started;
    QSemaphore held;
    pool->start([&started, &held] {
        started.release();
        held.acquire();
    });
    started.acquire();
    const auto restore = qScopeGuard([&] {
        held.release();
        pool->waitForDone();
        pool->setMaxThreadCount(threadsBefore);
    });
    QCoro::Task<QImage> decoding = ChatImageLoader::decode(encoded.data(), QSize(32, 32));
    pool->clear();
    held.release();
    EXPECT_TRUE(awaitResult(std::move(decoding), 3000).isNull());
}

} // namespace
