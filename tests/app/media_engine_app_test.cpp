// The application's own container builds the real media engine: its module and GStreamer's WebRTC
// library load with the first read (not for the island's first frame), and the session's end
// closes the connections it left open.

#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_home_page.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/media_engine_provider.h"
#include "platform/webrtc/media_error.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/loaded_libraries.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::isSharedLibraryLoaded;
using vantrel::test::waitUntil;

class MediaEngineAppTest : public vantrel::test::AppServiceTest {};

TEST_F(MediaEngineAppTest, TheContainerBuildsTheEngineOnFirstUseAndTheSessionsEndClosesItsConnections)
{
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = vantrel::test::readyHomeIn(*window, QStringLiteral("isl_tinglan_0001"));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(isSharedLibraryLoaded("libvantrel_media_engine"));
    EXPECT_FALSE(isSharedLibraryLoaded("libgstwebrtc-1.0.so"));

    const std::shared_ptr<webrtc::MediaEngine> engine = container->read(mediaEngineProvider.handle());
    ASSERT_TRUE(engine);
    EXPECT_TRUE(isSharedLibraryLoaded("libvantrel_media_engine"));
    EXPECT_TRUE(isSharedLibraryLoaded("libgstwebrtc-1.0.so"));
    EXPECT_TRUE(engine->name().startsWith(QLatin1String("GStreamer 1."))) << engine->name().toStdString();

    const auto connection = engine->createPeerConnection({});
    (void)connection->addTransceiver(webrtc::MediaKind::audio, {});
    const webrtc::SessionDescription offer = awaitResult(connection->createOffer());
    EXPECT_TRUE(offer.sdp.contains(QLatin1String("a=rtpmap:111 opus/48000/2"), Qt::CaseInsensitive)) << offer.sdp.toStdString();
    awaitResult(connection->setLocalDescription(offer));

    page->ready()->hud()->chooseAccountEntry(QStringLiteral("signOut"));
    EXPECT_TRUE(waitUntil([&] { return location().startsWith(QStringLiteral("/login")); }, 10000)) << location().toStdString();
    EXPECT_TRUE(waitUntil([&] { return connection->connectionState() == webrtc::PeerConnectionState::closed; }));
    EXPECT_THROW(awaitResult(connection->createOffer()), webrtc::MediaError);
    // The engine stays usable for the next session.
    EXPECT_NO_THROW(awaitResult(engine->createPeerConnection({})->createOffer()));
}

} // namespace
