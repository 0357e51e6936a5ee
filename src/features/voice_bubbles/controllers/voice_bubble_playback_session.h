#pragma once

#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class VoiceBubblesController;

// The playback of one controller: its player's operations run one after another, a newer toggle
// or a stop supersedes an older request (which then changes nothing), and the playing bubble is
// shown in the controller's state. The end of the audio is not observed.
class VoiceBubblePlaybackSession final {
public:
    explicit VoiceBubblePlaybackSession(VoiceBubblesController &controller) : _controller(controller) {}
    ~VoiceBubblePlaybackSession() { *_alive = false; }
    VoiceBubblePlaybackSession(const VoiceBubblePlaybackSession &) = delete;
    VoiceBubblePlaybackSession &operator=(const VoiceBubblePlaybackSession &) = delete;

    QCoro::Task<bool> toggle(QString bubbleId);
    QCoro::Task<void> stop();
    void dispose();

private:
    [[nodiscard]] bool isCurrent(quint64 generation) const;
    void supersede();
    void stopAudibleNow();
    QCoro::Task<bool> play(quint64 generation, QString bubbleId, async::SharedFuture<void> superseded);
    QCoro::Task<bool> apply(quint64 generation, std::optional<QString> url, async::SharedFuture<void> superseded);
    QCoro::Task<bool> runApply(quint64 generation, std::optional<QString> url, async::SharedFuture<void> superseded);

    VoiceBubblesController &_controller;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    quint64 _generation = 0;
    async::SerialQueue _chain;
    std::optional<async::SharedPromise<void>> _superseded;
    bool _playing = false;
};
