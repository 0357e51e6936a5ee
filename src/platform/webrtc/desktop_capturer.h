#pragma once

#include "base/async/subscription.h"
#include "platform/webrtc/media_stream.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace webrtc {

enum class DesktopSourceKind { screen, window };

// A screen (monitor) or a top-level window that can be captured. Ids stay the same for as long
// as the source exists.
struct DesktopSource {
    QString id;
    QString name;
    DesktopSourceKind kind = DesktopSourceKind::screen;
    friend bool operator==(const DesktopSource &, const DesktopSource &) = default;
};

struct DesktopCaptureRequest {
    QString sourceId;
    // The frames are scaled down, keeping their aspect, to fit; never up.
    int maxWidth = 1920;
    int maxHeight = 1080;
    double frameRate = 30;
};

// The screens and windows of the desktop. Listing reads the display at once; the removal and
// addition listeners hear what an update found changed since the last listing or update.
class DesktopCapturer {
public:
    virtual ~DesktopCapturer() = default;

    // Fails with unavailable when the display cannot be read.
    virtual QCoro::Task<QList<DesktopSource>> sources(QList<DesktopSourceKind> kinds) = 0;
    virtual QCoro::Task<void> updateSources(QList<DesktopSourceKind> kinds) = 0;
    [[nodiscard]] virtual async::Subscription listenSourceRemoved(std::function<void(const DesktopSource &)> listener) = 0;
    [[nodiscard]] virtual async::Subscription listenSourceAdded(std::function<void(const DesktopSource &)> listener) = 0;

    // A stream with one video track of the source, at most the requested size (1 to 3840 by 2160)
    // and frame rate (1 to 60). Fails with notFound for a source that does not exist (any more),
    // invalidArgument for sizes or rates outside those bounds. The track ends when the source goes.
    virtual QCoro::Task<std::shared_ptr<MediaStream>> capture(DesktopCaptureRequest request) = 0;

    // Whether the sound of every other process can be captured without the client's own; no
    // platform this engine runs on can.
    [[nodiscard]] virtual bool supportsProcessLoopbackAudio() const = 0;

    // Where that sound can be captured: a new capture of it, a stream of one audio track named by
    // its capture id; none when it could not be created (and always where it is not supported).
    struct ProcessLoopback {
        std::shared_ptr<MediaStream> stream;
        QString captureId;
    };
    virtual QCoro::Task<std::optional<ProcessLoopback>> createProcessLoopback() { co_return std::nullopt; }
    // "starting" while the capture comes up, "active" while it delivers sound, anything else once
    // it has stopped.
    virtual QCoro::Task<QString> processLoopbackState(QString /*captureId*/) { co_return QString(); }
    // Stops the capture's producer; the caller stops and lets go of the tracks and the stream.
    virtual QCoro::Task<void> stopProcessLoopback(QString /*captureId*/) { co_return; }
};

} // namespace webrtc
