/*
 * Replaces media peers and captures with in-memory objects whose state a test reads and sets
 * directly. The function from FakePeers::opener() notes the key, waits at the gate if there is
 * one, then builds a FakeNativePeer from the request and keeps a shared pointer to it, so the test
 * and the caller hold the same object. Calls into a peer end up in its public vectors and
 * counters, while outgoing messages pass through request.sendSignal. No answer is sent by itself:
 * the test calls sendAnswer() or sendIce().
 */
#pragma once

// The local loopback peers of the bridges as the tests drive them: a peer records every signal,
// key and bitrate it is given and sends its offer, answer and candidates through the bridge's
// signal sender when told to; a capture says whether it carries shared sound.

#include "base/async/shared_future.h"
#include "core/screen_share_capture/capture_models.h"
#include "core/screen_share_capture/fake_media.h"
#include "features/screen_sharing/runtime/screen_runtime_peer.h"
#include "shared/json/json.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace native_test {

class FakeNativePeer final : public ScreenRuntimePeer {
public:
    explicit FakeNativePeer(ScreenPeerOpenRequest request) : request(std::move(request)) {}

    QCoro::Task<void> offer() override
    {
        ++offers;
        Json sdp = Json::object();
        sdp["sdp"] = "v=0 local offer";
        // The copy lives in the coroutine frame, so the callable stays valid while the send is
        // suspended, whatever happens to the request.
        auto send = request.sendSignal;
        co_await send(QStringLiteral("offer"), std::move(sdp));
    }
    QCoro::Task<void> signal(QString kind, Json payload) override
    {
        // Recorded in arrival order and not acted on; an "offer" received here does not trigger
        // sendAnswer().
        received.emplace_back(kind, payload);
        co_return;
    }
    // Local candidates found: handed to the bridge as one "ice" signal.
    QCoro::Task<void> sendIce(int count)
    {
        // The array is created first, so sendIce(0) still sends a signal with an empty list;
        // sendIce(2) sends candidate:0 and candidate:1 together.
        Json payload = Json::object();
        payload["candidates"] = Json::array();
        for (int i = 0; i < count; ++i) {
            payload["candidates"].push_back(Json{{"candidate", "candidate:" + std::to_string(i) + " 1 udp 1 127.0.0.1 9 typ host"}});
        }
        auto send = request.sendSignal;
        co_await send(QStringLiteral("ice"), std::move(payload));
    }
    // The answer this peer makes to a remote offer.
    QCoro::Task<void> sendAnswer()
    {
        Json sdp = Json::object();
        sdp["sdp"] = "v=0 local answer";
        auto send = request.sendSignal;
        co_await send(QStringLiteral("answer"), std::move(sdp));
    }
    // Remote candidates taken this way are dropped unrecorded, and the callback is not called.
    QCoro::Task<void> applyInboundIce(Json, InboundIceOwner, std::function<bool()>) override { co_return; }
    [[nodiscard]] std::optional<InboundIceOwner> inboundIceOwner() const override { return std::nullopt; }
    void invalidateInboundIceForOffer() override {}
    QCoro::Task<void> replaceKey(std::span<const std::uint8_t> key) override
    {
        // Copies the bytes, since a span does not keep the caller's buffer alive.
        keys.emplace_back(key.begin(), key.end());
        co_return;
    }
    QCoro::Task<void> setSourceBitrate(std::optional<std::int64_t> limit) override
    {
        // An empty limit is stored too, which keeps it distinct from no call at all.
        bitrates.push_back(limit);
        co_return;
    }
    QCoro::Task<void> close() override
    {
        // Counts repeated calls, while closed just stays true: closing twice gives closes == 2.
        ++closes;
        closed = true;
        co_return;
    }
    QCoro::Task<ScreenVideoProgress> videoProgress() override { co_return progress; }
    QCoro::Task<std::int64_t> decodedFrameCount() override { co_return progress.framesDecoded; }
    // Ignores which stream is asked about and answers true until close().
    [[nodiscard]] bool ownsLiveVideoStream(const std::shared_ptr<webrtc::MediaStream> &) const override { return !closed; }
    QCoro::Task<ScreenPeerDiagnosticSnapshot> diagnosticSnapshot() override { co_return ScreenPeerDiagnosticSnapshot(); }
    [[nodiscard]] bool isClosed() const override { return closed; }
    [[nodiscard]] ConnectionState connectionState() const override { return ConnectionState::fresh; }

    [[nodiscard]] std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const auto &[kind, payload] : received) {
            out.push_back(kind.toStdString());
        }
        return out;
    }

    ScreenPeerOpenRequest request;
    std::vector<std::pair<QString, Json>> received;
    std::vector<std::vector<std::uint8_t>> keys;
    std::vector<std::optional<std::int64_t>> bitrates;
    ScreenVideoProgress progress;
    int offers = 0;
    int closes = 0;
    bool closed = false;
};

// Opens fake peers and keeps them, in opening order.
struct FakePeers {
    std::vector<std::shared_ptr<FakeNativePeer>> peers;
    std::vector<std::vector<std::uint8_t>> openingKeys;
    // When set, an opening waits for it.
    std::optional<async::SharedPromise<void>> gate;

    [[nodiscard]] ScreenPeerOpener opener()
    {
        // The coroutine reads the captured pointer through the closure after it resumes, so both
        // this struct and the returned function object have to outlive an opening that waits at
        // the gate.
        return [this](ScreenPeerOpenRequest request) -> QCoro::Task<std::shared_ptr<ScreenRuntimePeer>> {
            const auto bytes = request.key.bytes();
            // Noted before the gate, so a held opening already shows its key while peers has no
            // entry for it yet.
            openingKeys.emplace_back(bytes.begin(), bytes.end());
            if (gate) {
                auto open = gate->future();
                co_await open;
            }
            auto peer = std::make_shared<FakeNativePeer>(std::move(request));
            peers.push_back(peer);
            co_return peer;
        };
    }
    // Needs at least one finished opening; back() on an empty vector is undefined.
    [[nodiscard]] FakeNativePeer &last() { return *peers.back(); }
};

class FakeCapture final : public ScreenCaptureSessionPort {
public:
    explicit FakeCapture(bool sharedAudio)
    {
        if (sharedAudio) {
            _audio = std::make_shared<capture_test::FakeTrack>(QStringLiteral("sound"), webrtc::MediaKind::audio);
        }
    }
    [[nodiscard]] std::shared_ptr<webrtc::MediaStream> stream() const override { return nullptr; }
    [[nodiscard]] std::shared_ptr<webrtc::MediaStreamTrack> videoTrack() const override { return _video; }
    [[nodiscard]] std::shared_ptr<webrtc::MediaStreamTrack> systemAudioTrack() const override { return _audio; }
    [[nodiscard]] ScreenAudioIsolation audioIsolation() const override { return ScreenAudioIsolation::notRequested; }
    // The callback is discarded, so this capture never reports an end.
    [[nodiscard]] async::Subscription listenEnded(std::function<void()>) override { return {}; }
    [[nodiscard]] bool hasEnded() const override { return false; }
    QCoro::Task<void> dispose() override { co_return; }

private:
    std::shared_ptr<webrtc::MediaStreamTrack> _video =
        std::make_shared<capture_test::FakeTrack>(QStringLiteral("screen"), webrtc::MediaKind::video);
    std::shared_ptr<webrtc::MediaStreamTrack> _audio;
};

// Fills the whole key with one value, so mediaKey(1) and mediaKey(2) differ in every byte.
inline ScreenMediaKey mediaKey(std::uint8_t fill)
{
    ScreenMediaKey key;
    for (std::uint8_t &byte : key.mutableBytes()) {
        byte = fill;
    }
    return key;
}

} // namespace native_test
