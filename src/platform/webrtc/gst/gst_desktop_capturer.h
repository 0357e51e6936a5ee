#pragma once

#include "base/async/listener_list.h"
#include "platform/webrtc/desktop_capturer.h"
#include "platform/webrtc/gst/x11_capture.h"

#include <memory>

namespace webrtc::gst {

class GstWorker;
class LocalTracks;
class UiPoster;

// The desktop of the X11 display: every read of the display runs on the worker, as do a
// capture's start and stop; the list of the last listing or update is kept to tell what changed.
class GstDesktopCapturer final : public DesktopCapturer, public std::enable_shared_from_this<GstDesktopCapturer> {
public:
    GstDesktopCapturer(std::shared_ptr<UiPoster> poster, std::shared_ptr<GstWorker> worker, std::shared_ptr<LocalTracks> live);
    ~GstDesktopCapturer() override;

    QCoro::Task<QList<DesktopSource>> sources(QList<DesktopSourceKind> kinds) override;
    QCoro::Task<void> updateSources(QList<DesktopSourceKind> kinds) override;
    [[nodiscard]] async::Subscription listenSourceRemoved(std::function<void(const DesktopSource &)> listener) override;
    [[nodiscard]] async::Subscription listenSourceAdded(std::function<void(const DesktopSource &)> listener) override;
    QCoro::Task<std::shared_ptr<MediaStream>> capture(DesktopCaptureRequest request) override;
    [[nodiscard]] bool supportsProcessLoopbackAudio() const override { return false; }

private:
    // The display's connection, used on the worker only.
    struct Display {
        std::unique_ptr<X11Desktop> desktop;
    };
    [[nodiscard]] QCoro::Task<QList<X11Source>> list(QList<DesktopSourceKind> kinds);

    const std::shared_ptr<UiPoster> _poster;
    const std::shared_ptr<GstWorker> _worker;
    const std::shared_ptr<LocalTracks> _live;
    const std::shared_ptr<Display> _display = std::make_shared<Display>();
    QList<DesktopSource> _known;
    async::ListenerList<const DesktopSource &> _removedListeners{"media-desktop-removed-listener"};
    async::ListenerList<const DesktopSource &> _addedListeners{"media-desktop-added-listener"};
};

} // namespace webrtc::gst
