/*
 * Adapts a runtime's open request to ScreenMediaPeer::open, so callers get a ScreenRuntimePeer
 * without depending on the engine-backed class. Both openers return a function that runs one
 * coroutine per request; the lazy one first asks its callback for the engine and then goes through
 * the plain one.
 */
#include "features/screen_sharing/runtime/screen_engine_peers.h"

#include "core/screen_share_capture/capture_models.h"
#include "shared/json/json.h"

namespace {

QCoro::Task<std::shared_ptr<ScreenRuntimePeer>> openEnginePeer(ScreenMediaPeer::Platform platform,
                                                              ScreenPeerOpenRequest request)
{
    ScreenMediaPeer::Options options;
    options.capture = std::move(request.capture);
    options.onDiagnostic = std::move(request.onDiagnostic);
    options.onFrameRejected = std::move(request.onFrameRejected);
    // Wrapped only when set: ScreenMediaPeer tests the option before calling it, and a lambda
    // around an empty function would pass that test.
    if (request.onOwnedIceConnected) {
        options.onOwnedIceConnected = [connected = std::move(request.onOwnedIceConnected)](ScreenMediaPeer &peer) {
            connected(peer);
        };
    }
    if (request.onOwnedState) {
        options.onOwnedState = [state = std::move(request.onOwnedState)](ScreenMediaPeer &peer,
                                                                        ScreenMediaPeer::ConnectionState value) {
            state(peer, value);
        };
    }
    options.onStream = std::move(request.onStream);
    // request is a parameter of this coroutine, so the key span taken from it stays valid across
    // the wait below.
    auto opening = ScreenMediaPeer::open(std::move(platform), std::move(request.iceServers), request.key.bytes(),
                                         std::move(request.cleanupFailure), std::move(request.sourceDeviceId),
                                         std::move(request.shareId), std::move(request.sendSignal), request.videoCodec,
                                         std::move(options));
    std::shared_ptr<ScreenRuntimePeer> peer = co_await std::move(opening);
    co_return peer;
}

} // namespace

ScreenPeerOpener screenEnginePeerOpener(ScreenMediaPeer::Platform platform)
{
    return [platform](ScreenPeerOpenRequest request) { return openEnginePeer(platform, std::move(request)); };
}

ScreenPeerOpener screenLazyEnginePeerOpener(std::function<std::shared_ptr<webrtc::MediaEngine>()> engine,
                                            std::shared_ptr<async::Scheduler> scheduler)
{
    return [engine = std::move(engine), scheduler = std::move(scheduler)](ScreenPeerOpenRequest request) {
        // engine() runs for each request, before the coroutine starts. The temporary opener may go
        // at once, since openEnginePeer holds its own copy of the platform.
        return screenEnginePeerOpener({engine(), scheduler})(std::move(request));
    };
}
