// Every HTTP client with a network manager of its own ends with the container, even one a caller
// still holds: a request still in flight settles with the client's failure and the manager's
// network thread ends, instead of running on into the application object's end, where an event it
// takes finds no application.

#include "base/async/outcome.h"
#include "base/async/scheduler_provider.h"
#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/config/app_config_settings.h"
#include "core/network/api_client_provider.h"
#include "core/network/api_failure.h"
#include "features/content_rooms/content_room_providers.h"
#include "features/content_rooms/data/chat_image_loader.h"
#include "features/content_rooms/data/content_room_file_saver.h"
#include "features/media/data/datasources/http_media_upload_data_source.h"
#include "features/media/media_providers_internal.h"
#include "features/session/session_repository_providers.h"
#include "support/async_wait.h"
#include "support/thread_names.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

// A loopback peer that takes connections and never writes a byte: neither a TLS handshake nor an
// HTTP answer ever comes.
class SilentPeer final {
public:
    SilentPeer()
    {
        // No port is given, so the system picks a free one; port() has a value to return only
        // after this call.
        _server.listen(QHostAddress::LocalHost);
        // The slot runs from the event loop of the thread that made the peer, so connections()
        // grows only while that loop turns, not during a blocking call. The inner loop takes
        // pending sockets until nextPendingConnection() gives null.
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                _sockets.append(socket);
            }
        });
    }

    [[nodiscard]] quint16 port() const { return _server.serverPort(); }
    // Counts connections ever taken: a socket that is gone leaves a null QPointer in the list, and
    // the entry still counts.
    [[nodiscard]] qsizetype connections() const { return _sockets.size(); }

private:
    QTcpServer _server;
    // Not the owner: the sockets are children of _server and are deleted with it.
    QList<QPointer<QTcpSocket>> _sockets;
};

// The code a call fails with; "succeeded" or "another failure" otherwise.
template <typename T>
QCoro::Task<std::string> failureCode(QCoro::Task<T> call)
{
    // attempt turns a thrown failure into a value, which leaves three ends to tell apart: an
    // ApiFailure gives its code, a failure of another type has failed() true but failure() null,
    // and a success has neither.
    const auto outcome = co_await async::attempt<ApiFailure>(std::move(call));
    if (const ApiFailure *failure = outcome.failure()) {
        co_return failure->code().toStdString();
    }
    co_return outcome.failed() ? "another failure" : "succeeded";
}

// The text of the failure a save ends with.
QCoro::Task<std::string> saveFailure(QCoro::Task<bool> save)
{
    const auto outcome = co_await async::attempt<std::runtime_error>(std::move(save));
    if (const std::runtime_error *failure = outcome.failure()) {
        co_return failure->what();
    }
    co_return outcome.failed() ? "another failure" : "succeeded";
}

// The path comes by value, so the coroutine's frame has its own copy and does not depend on the
// callback that asked for it.
QCoro::Task<std::optional<QString>> chosen(QString path)
{
    co_return path;
}

// There is no attempt here: a load that fails is expected to give a null image, and an exception
// would pass on into the request instead of becoming a text.
QCoro::Task<std::string> pictureOf(QCoro::Task<QImage> load)
{
    const QImage image = co_await std::move(load);
    co_return image.isNull() ? "no picture" : "a picture";
}

// A request of a client, and the client, held on by a caller past the container's end.
struct Started {
    // The type is erased because the clients share no base here; shared_ptr<const void> still
    // destroys the client as its real type when the last holder lets go.
    std::shared_ptr<const void> client;
    QCoro::Task<std::string> request;
};

struct Client {
    // Must be unique and made of letters, digits or underscores, as GoogleTest demands of
    // parameter names.
    const char *key; // the name of its test
    // Starts one request of the container's client to `origin` ("127.0.0.1:port").
    std::function<Started(providers::ProviderContainer &, const QString &origin)> start;
    // The exact text the request must end with once the container is gone: a failure's code, a
    // save's message or pictureOf's answer, depending on the helper that start wraps the call in.
    const char *settledAs;
};

const Client clients[] = {
    {"Api",
     [](providers::ProviderContainer &container, const QString &) {
         // The origin is unused: the path is relative, and the host and port come from the
         // AppConfig that the test builds for the same peer.
         const auto client = container.read(apiClientProvider.handle());
         return Started{client, failureCode(client->getData<Json>(QStringLiteral("/never"), nullptr,
                                                                   [](Json value) { return value; }))};
     },
     "API_OFFLINE"},
    {"ChatImage",
     [](providers::ProviderContainer &container, const QString &origin) {
         // The https address makes the client open a TLS handshake that the peer never answers, so
         // the load stays in flight after the connection is made.
         const auto loader = container.read(chatImageLoaderProvider.handle());
         return Started{loader, pictureOf(loader->load(QStringLiteral("msg_1"),
                                                       QStringLiteral("https://%1/p.png").arg(origin), QSize(64, 64)))};
     },
     "no picture"},
    {"MediaUpload",
     [](providers::ProviderContainer &container, const QString &origin) {
         const auto uploads = container.read(mediaUploadDataSourceProvider.handle());
         MediaAssetUploadInstructions instructions;
         // Same scheme, host and port as the mediaStorageOrigin the test puts in the config; the
         // two have to change together.
         instructions.uploadUrl = QStringLiteral("https://%1/object").arg(origin);
         instructions.method = QStringLiteral("PUT");
         return Started{uploads, failureCode(uploads->uploadObject(
                                     MediaUploadCancellation::create(), instructions, {},
                                     MediaUploadPayload::fromBytes(QByteArray(1024, 'x'), QStringLiteral("image/png"),
                                                                   QStringLiteral("p.png"))))};
     },
     "MEDIA_UPLOAD_CANCELLED"},
    {"FileSave",
     [](providers::ProviderContainer &container, const QString &origin) {
         const auto saver = container.read(contentRoomFileSaverProvider.handle());
         // The save fails, so nothing is ever written there.
         const QString target = QDir::temp().filePath(QStringLiteral("vantrel-never-saved-%1.png").arg(origin.section(u':', 1)));
         return Started{saver, saveFailure(saver->saveHttpsFile(ContentRoomDownloadToken::create(), QStringLiteral("p.png"),
                                                                QStringLiteral("https://%1/p.png").arg(origin),
                                                                [target](QString) { return chosen(target); }))};
     },
     "Media download cancelled."},
    {"SignIn",
     [](providers::ProviderContainer &container, const QString &) {
         const auto hostedAuth = container.read(hostedAuthRemoteDataSourceProvider.handle());
         return Started{hostedAuth, failureCode(hostedAuth->signInWithPassword(QStringLiteral("a@example.com"),
                                                                              QStringLiteral("password-1")))};
     },
     "HOSTED_AUTH_OFFLINE"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Client's namespace;
// without it a parameter is printed as raw bytes.
void PrintTo(const Client &client, std::ostream *out)
{
    *out << client.key;
}

// Counts across the whole process, so a caller compares it with an earlier count instead of
// expecting 0 or 1.
int networkThreads()
{
    return vantrel::test::threadsNamed("QNetworkAccessManager thread");
}

class HttpClientsContainerEndTest : public testing::TestWithParam<Client> {};

TEST_P(HttpClientsContainerEndTest, TheContainerEndsTheRequestInFlightAndTheNetworkThread)
{
    const Client &client = GetParam();
    // Declared first and so destroyed last: the peer must not close its sockets while the request
    // is pending, or that would settle it instead of the container's end.
    SilentPeer silent;
    const QString origin = QStringLiteral("127.0.0.1:%1").arg(silent.port());
    AppConfig config = AppConfig::fromSettings(AppConfigSettings::localService(silent.port()));
    config.mediaStorageOrigin = QStringLiteral("https://") + origin;
    // Lives outside the block because the container refers to it until its own end. The test never
    // advances it, so no timeout measured on this scheduler can be what settles the request.
    async::VirtualScheduler scheduler;
    // Taken before the container exists, so threads left by other managers do not count as the
    // client's.
    const int before = networkThreads();
    // Both outlive the block below: the client is still held and the request still observed after
    // the container has ended.
    std::shared_ptr<const void> held;
    std::optional<async::SharedFuture<std::string>> request;
    {
        providers::ProviderContainer container(scheduler, {overrideAppConfig(config), async::overrideScheduler(scheduler)});
        Started started = client.start(container, origin);
        held = std::move(started.client);
        // The shared future can be polled with isReady() and read later from this plain function,
        // which cannot await a task.
        request = async::SharedFuture<std::string>::fromTask(std::move(started.request));
        // Both conditions matter: a container ended before the connection is made would not be
        // tested with a request in flight, and exactly one new thread shows that the client's
        // manager is running. With 2 threads before, it waits for 3.
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return silent.connections() > 0 && networkThreads() == before + 1; }));
        // Still pending here, so the result checked below can only have come after this point.
        EXPECT_FALSE(request->isReady());
    }
    // The container ended at the brace above, but the settling may need the event loop, so it is
    // waited for and not checked at once.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return request->isReady(); }));
    EXPECT_EQ(request->result(), client.settledAs);
    // held still owns the client here, so the thread's end cannot be the work of the client's
    // destructor.
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return networkThreads() == before; }));
}

// The key ends the full test name, as in
// Clients/HttpClientsContainerEndTest.TheContainerEndsTheRequestInFlightAndTheNetworkThread/Api,
// so one client can be run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Clients, HttpClientsContainerEndTest, testing::ValuesIn(clients),
                         [](const testing::TestParamInfo<Client> &info) { return std::string(info.param.key); });

} // namespace
