#pragma once

#include "base/async/subscription.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace webrtc {
class MediaStream;
class MediaStreamTrack;
} // namespace webrtc

// What the shared sound of a capture is.
enum class ScreenAudioIsolation {
    notRequested,       // the user did not ask for sound
    excludedOwnProcess, // the sound of every process but the client's own
    silentUnsupported,  // asked for, but the platform cannot leave the client's own sound out
};

// The kind of captured surface; this client never tells one from another.
enum class ScreenCaptureSurface { unknown };

// One shareable screen or window, as the desktop capturer lists it.
struct ScreenCaptureSource {
    QString id;
    QString name;
    bool isWindow = false;
    friend bool operator==(const ScreenCaptureSource &, const ScreenCaptureSource &) = default;
};

struct ScreenCaptureCapabilities {
    bool canCaptureVideo = true;
    bool supportsProcessExclusion = false;
    bool supportsOwnPageExclusion = false;
    bool supportsFrameEncryption = true;
};

struct ScreenCaptureRequest {
    QString sourceId;
    bool systemAudio = false;
    int maxWidth = 1920;
    int maxHeight = 1080;
    int frameRate = 60;
};

// One captured source, as the publishing side sends it: its stream, its one video track and the
// optional track of the shared sound. `ended` fires once when the source goes away.
class ScreenCaptureSessionPort {
public:
    virtual ~ScreenCaptureSessionPort() = default;

    [[nodiscard]] virtual std::shared_ptr<webrtc::MediaStream> stream() const = 0;
    [[nodiscard]] virtual std::shared_ptr<webrtc::MediaStreamTrack> videoTrack() const = 0;
    // None when the share is silent.
    [[nodiscard]] virtual std::shared_ptr<webrtc::MediaStreamTrack> systemAudioTrack() const = 0;
    [[nodiscard]] virtual ScreenAudioIsolation audioIsolation() const = 0;
    [[nodiscard]] virtual ScreenCaptureSurface surface() const { return ScreenCaptureSurface::unknown; }

    [[nodiscard]] virtual async::Subscription listenEnded(std::function<void()> listener) = 0;
    [[nodiscard]] virtual bool hasEnded() const = 0;
    // Releases the capture; later calls get the first call's completion.
    virtual QCoro::Task<void> dispose() = 0;
};
