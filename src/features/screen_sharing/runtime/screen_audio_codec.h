#pragma once

#include "features/screen_sharing/runtime/screen_rtp_stack.h"
#include "shared/json/json_fwd.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// The audio rules of a screen share: stereo Opus at 48 kHz. Every rule fails with FormatError and
// its English message. Audio rules keep the line ending of the whole text ("\r\n" when present);
// a text with an audio section and mixed endings is refused.

// An Opus 48000/2 capability with its integer channel count.
struct ScreenAudioCapability {
    ScreenRtpCodecCapability capability;
    int numChannels = 2;

    // The capability's map ("channels", "clockRate", "mimeType", "sdpFmtpLine") plus "numChannels".
    [[nodiscard]] Json toMap() const;
};

// The Opus 48000/2 capabilities of the list, in order.
[[nodiscard]] QList<ScreenAudioCapability> screenAudioCodecPreferences(const QList<ScreenRtpCodecCapability> &capabilities);

// Opus-only preferences on every audio transceiver ("Screen audio requires supported Opus
// 48000/2." when the stack has none); a remote offer without active audio changes nothing.
QCoro::Task<void> preferScreenAudioCodec(std::shared_ptr<ScreenPeerCodecControl> peer,
                                         std::optional<QString> remoteOffer = std::nullopt);

// A local description as it may be set: receiving sections get "a=ptime:10", stereo=1 and
// maxplaybackrate=48000; sending sections sprop-stereo=1 and sprop-maxcapturerate=48000.
[[nodiscard]] QString configureScreenAudioStereo(const QString &sdp);

// Checks that every active audio section negotiated stereo Opus; false when the text has no active
// audio.
bool validateScreenAudioStereo(const QString &sdp);

// Whether the author of the description sends audio.
[[nodiscard]] bool screenSdpSendsAudio(const QString &sdp);
