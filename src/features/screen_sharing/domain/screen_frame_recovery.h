#pragma once

#include "features/screen_sharing/domain/screen_initial_route_deadline.h"
#include "features/screen_sharing/domain/screen_video_progress.h"

#include <QList>

#include <cstdint>
#include <optional>

// The window in which a viewer waits for frames to come back after decryption rejected one. The
// runtime feeds it progress samples with the time they were read; at the deadline it tells
// whether frames kept coming with nothing undecryptable left.
class ScreenFrameRecovery {
public:
    // Starts a recovery (deadline: the given one, else now + 10 s, set once per recovery). A repeated
    // begin for a key epoch not newer than the held baseline's keeps its evidence.
    void begin(std::int64_t keyEpoch, std::optional<ScreenTrackerTime> deadline, ScreenTrackerTime now);
    void baseline(std::int64_t keyEpoch, const ScreenVideoProgress &progress);
    void observe(std::int64_t keyEpoch, const ScreenVideoProgress &progress, ScreenTrackerTime now);
    [[nodiscard]] bool nativeRecoveredAtDeadline(const ScreenVideoProgress &lastProgress) const;
    void clear();

    [[nodiscard]] bool running() const { return _deadline.has_value(); }
    [[nodiscard]] std::optional<ScreenTrackerTime> deadline() const { return _deadline; }
    [[nodiscard]] std::int64_t epoch() const { return _epoch; }
    [[nodiscard]] bool hasBaseline() const { return _hasBaseline; }
    [[nodiscard]] bool advanced() const { return _advanced; }
    [[nodiscard]] const QList<ScreenTrackerTime> &advanceTimes() const { return _advanceTimes; }

private:
    std::optional<ScreenTrackerTime> _deadline;
    std::int64_t _epoch = 0;
    bool _hasBaseline = false;
    ScreenVideoProgress _baselineProgress;
    std::int64_t _lastFrames = 0;
    std::int64_t _lastBytes = 0;
    std::int64_t _bytesAtAdvance = 0;
    bool _advanced = false;
    QList<ScreenTrackerTime> _advanceTimes;
};
