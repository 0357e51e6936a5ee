// The libmpv player on a real engine (null audio output): a refused open, and a player whose last
// owner is the coroutine waiting for its stop, which the engine's answer ends (the player goes
// while its events are being handled); libmpv is loaded only when the first player starts.

#include "platform/media/audio_url_player.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "support/async_wait.h"
#include "support/loaded_libraries.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// An https URL on a loopback port nothing listens on.
QUrl refusedUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("https://127.0.0.1:%1/note.wav").arg(port));
}

QCoro::Task<void> openAndForget(std::shared_ptr<AudioUrlPlayer> player, QUrl url, bool *refused)
{
    auto outcome = co_await async::attempt(player->open(std::move(url)));
    *refused = outcome.failed();
}

// Holds the player only until its stop completes.
QCoro::Task<void> stopAndDrop(std::shared_ptr<AudioUrlPlayer> player, bool *stopped)
{
    co_await player->stop();
    *stopped = true;
}

TEST(MpvAudioUrlPlayer, RefusesWhatItCannotOpenAndGoesWhenItsLastOwnerSawItStop)
{
    std::shared_ptr<AudioUrlPlayer> player(createMpvAudioUrlPlayer({.audioOutput = QStringLiteral("null")}));
    bool refused = false;
    auto opening = openAndForget(player, QUrl(QStringLiteral("http://127.0.0.1/note.wav")), &refused);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return refused; }, 1000)) << "only https";

    refused = false;
    auto reopening = openAndForget(player, refusedUrl(), &refused);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return refused; }, 15000)) << "a refused connection fails the open";

    // The engine runs; the stop's waiter holds the last reference.
    for (int round = 0; round < 3; ++round) {
        bool stopped = false;
        // As a disposal runs it: the detached stop frees its frame, and the player with it, as soon as
        // the stop completes, inside the engine's event handling.
        const auto stopping = async::SharedFuture<void>::fromTask(stopAndDrop(std::exchange(player, {}), &stopped));
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return stopped; }, 10000));
        vantrel::test::waitUntil([] { return false; }, 200); // the engine's late events find no player
        player.reset(createMpvAudioUrlPlayer({.audioOutput = QStringLiteral("null")}).release());
        refused = false;
        auto again = openAndForget(player, refusedUrl(), &refused);
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return refused; }, 15000));
    }
}

// An origin that takes the connection and never answers holds the open only until its time
// limit, on the player's clock; the player then stops reading it and goes without waiting.
TEST(MpvAudioUrlPlayer, AnOpenThatDoesNotStartInTimeFails)
{
    QTcpServer stalled;
    ASSERT_TRUE(stalled.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    QObject::connect(&stalled, &QTcpServer::newConnection, &stalled, [&] {
        while (QTcpSocket *socket = stalled.nextPendingConnection())
            held.append(socket);
    });
    const auto clock = std::make_shared<async::VirtualScheduler>();
    const int threadsBefore = threadCount();
    std::shared_ptr<AudioUrlPlayer> player(
        createMpvAudioUrlPlayer({.audioOutput = QStringLiteral("null"), .scheduler = clock, .openTimeout = std::chrono::seconds(15)}));
    std::optional<std::string> failure;
    auto opening = [](std::shared_ptr<AudioUrlPlayer> p, QUrl url, std::optional<std::string> *failed) -> QCoro::Task<void> {
        auto outcome = co_await async::attempt(p->open(std::move(url)));
        if (outcome.failed()) {
            try {
                std::rethrow_exception(outcome.error());
            } catch (const AudioPlayerError &error) {
                *failed = error.what();
            }
        }
    }(player, QUrl(QStringLiteral("https://127.0.0.1:%1/endless.ogg").arg(stalled.serverPort())), &failure);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !held.isEmpty(); }, 10000)) << "the engine connects";
    clock->advance(std::chrono::milliseconds(14999));
    vantrel::test::waitUntil([] { return false; }, 200);
    EXPECT_FALSE(failure) << "still opening";
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return failure.has_value(); }, 2000));
    EXPECT_EQ(*failure, "Audio did not open in time.");
    player.reset();
    { const auto done = std::move(opening); } // its frame holds the player too
    // The engine ends in the background once its read of the stalled origin is cut; it is let end
    // before the process does, so that nothing of it is still alive when leaks are counted.
    qDeleteAll(held);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return threadCount() <= threadsBefore; }, 15000)) << "the engine ends";
}

// CTest runs each case in a process of its own, so nothing else has loaded libmpv here.
TEST(MpvAudioUrlPlayer, LoadsLibmpvWhenItsFirstEngineStarts)
{
    ASSERT_FALSE(vantrel::test::isSharedLibraryLoaded("libmpv.so")) << "nothing before the first player";
    std::shared_ptr<AudioUrlPlayer> player(createMpvAudioUrlPlayer({.audioOutput = QStringLiteral("null")}));
    bool refused = false;
    auto refusedFirst = openAndForget(player, QUrl(QStringLiteral("http://127.0.0.1/note.wav")), &refused);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return refused; }, 1000));
    EXPECT_FALSE(vantrel::test::isSharedLibraryLoaded("libmpv.so")) << "a refused URL starts no engine";

    refused = false;
    auto opening = openAndForget(player, refusedUrl(), &refused);
    EXPECT_TRUE(vantrel::test::isSharedLibraryLoaded("libmpv.so")) << "the first open starts the engine";
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return refused; }, 15000)) << "and the loaded engine answers";
}

} // namespace
