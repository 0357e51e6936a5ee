// The application's own container gives screen sharing its media: the codecs the device registers
// come from the loaded engine's capabilities, the capture is the engine's desktop capturer, and a
// viewer's media peer opens and closes on the container's engine.

#include "base/async/scheduler_provider.h"
#include "core/screen_share_capture/capture_session.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/screen_sharing/runtime/screen_media_peer.h"
#include "features/screen_sharing/screen_share_providers.h"
#include "platform/webrtc/media_engine_provider.h"
#include "platform/webrtc/peer_connection.h"
#include "shared/json/json.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::awaitResult;

// Starts a client on the sample token, waits for its island home, then reads each screen sharing
// provider from that client's container instead of building the parts by hand. The values read
// first are checked on their own; the engine and scheduler read after them go into one peer, which
// is opened, inspected and closed in that order.
class ScreenShareMediaAppTest : public vantrel::test::AppServiceTest {};

TEST_F(ScreenShareMediaAppTest, TheContainerRegistersTheEnginesCodecsAndOpensPeersOnIt)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(vantrel::test::readyHomeIn(*window, QStringLiteral("isl_tinglan_0001")), nullptr);

    const ScreenRegistrationCodecs codecs = container->read(screenRegistrationCodecsProvider.handle());
    // The provider yields a callable, so the codecs are known only once its result is awaited.
    // List equality also checks order: h264 must come before vp8.
    EXPECT_EQ(awaitResult(codecs()), (QList<ScreenVideoCodec>{ScreenVideoCodec::h264, ScreenVideoCodec::vp8}));
    const std::shared_ptr<ScreenNativeCapture> capture = container->read(screenNativeCaptureProvider.handle());
    EXPECT_TRUE(capture->capabilities().canCaptureVideo);
    EXPECT_FALSE(capture->capabilities().supportsProcessExclusion);

    const QByteArray key("0123456789abcdef0123456789abcdef");
    // The span only borrows the 32 bytes of `key`, which outlives the awaited open. The sending
    // callback returns without delivering anything, so opening has to finish with no remote side
    // answering.
    const std::shared_ptr<ScreenMediaPeer> viewer = awaitResult(ScreenMediaPeer::open(
        {container->read(mediaEngineProvider.handle()), container->read(async::schedulerProvider.handle())}, {},
        std::span(reinterpret_cast<const std::uint8_t *>(key.constData()), static_cast<std::size_t>(key.size())), [](const QString &) {},
        QStringLiteral("dev_publisher"), QStringLiteral("shr_app_1"), [](QString, Json) -> QCoro::Task<void> { co_return; },
        ScreenVideoCodec::h264));
    EXPECT_FALSE(viewer->sends());
    // Closing is awaited first, so the state read next is the final one; `viewer` still keeps the
    // peer alive for that read.
    awaitResult(viewer->close());
    EXPECT_EQ(viewer->connection()->connectionState(), webrtc::PeerConnectionState::closed);
}

} // namespace
