#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace webrtc {
class FrameCryptor;
class RtpSender;
} // namespace webrtc

// This client's additions to the media engine that screen sharing calls: taking the track off a
// sender, the codec hook of a frame cryptor and the DTLS observer of a media peer.

// Replaces the sender's track by none: nothing is sent until a track is set again.
QCoro::Task<void> detachScreenSender(std::shared_ptr<webrtc::RtpSender> sender);

// Tells the cryptor the negotiated video codec ("h264" or "vp8"). The engine's cryptors read the
// codec of each frame themselves, so this changes nothing.
void screenFrameCryptorCodecChanged(webrtc::FrameCryptor &cryptor, const QString &codecName);

// Observes the DTLS transport of a media peer. The engine keeps DTLS to itself, so this observer
// never authenticates anything and never fails: it keeps nothing, its notifications change nothing.
class ScreenDtlsObserver final {
public:
    explicit ScreenDtlsObserver(std::function<void()> onFailure) { (void)onFailure; }

    void notify() {}
    [[nodiscard]] bool authenticated() const { return false; }
    [[nodiscard]] std::optional<int> keyGeneration() const { return std::nullopt; }
};
