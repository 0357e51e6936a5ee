/*
 * Judges from the decoded-frame and received-byte counters whether a viewer's video came back by a
 * deadline. `begin` opens the window for a key epoch, the first measured sample becomes the
 * baseline, and later samples count as evidence only when the frame count rises.
 */
#include "features/screen_sharing/domain/screen_frame_recovery.h"

namespace {

constexpr ScreenTrackerTime kRecoveryWindow = std::chrono::seconds(10);
constexpr ScreenTrackerTime kFinalStretch = std::chrono::seconds(2);
constexpr ScreenTrackerTime kLastAdvanceWithin = std::chrono::seconds(1);

} // namespace

void ScreenFrameRecovery::begin(std::int64_t keyEpoch, std::optional<ScreenTrackerTime> deadline,
                                ScreenTrackerTime now)
{
    // Kept when a newer key epoch resets the evidence below, so key changes cannot prolong the
    // wait.
    if (!_deadline) {
        _deadline = deadline.value_or(now + kRecoveryWindow);
    }
    if (_epoch >= keyEpoch && _hasBaseline) {
        return;
    }
    _epoch = keyEpoch;
    _hasBaseline = false;
    _advanced = false;
    _advanceTimes.clear();
}

void ScreenFrameRecovery::baseline(std::int64_t keyEpoch, const ScreenVideoProgress &progress)
{
    if (!_deadline || keyEpoch != _epoch || _hasBaseline || !progress.measured) {
        return;
    }
    _hasBaseline = true;
    _baselineProgress = progress;
    _lastFrames = progress.framesDecoded;
    _lastBytes = progress.bytesReceived;
    _bytesAtAdvance = progress.bytesReceived;
}

void ScreenFrameRecovery::observe(std::int64_t keyEpoch, const ScreenVideoProgress &progress, ScreenTrackerTime now)
{
    if (!_deadline || keyEpoch != _epoch || !progress.measured) {
        return;
    }
    if (!_hasBaseline) {
        baseline(keyEpoch, progress);
        return;
    }
    const std::int64_t frames = progress.framesDecoded;
    const std::int64_t bytes = progress.bytesReceived;
    if (frames >= _lastFrames && bytes >= _lastBytes) {
        _lastBytes = bytes;
        // Bytes may grow without a new frame. `_bytesAtAdvance` then stays behind, which is how
        // undecoded data shows up at the deadline.
        if (frames <= _lastFrames) {
            return;
        }
        _advanced = true;
        _bytesAtAdvance = bytes;
        _lastFrames = frames;
        const bool inFinalStretch = now >= *_deadline - kFinalStretch && now <= *_deadline;
        // With a deadline at 10 s, advances from 8 s to 10 s are kept. Two samples with the same
        // time count once, and only the latest two times stay.
        if (inFinalStretch && (_advanceTimes.isEmpty() || _advanceTimes.last() != now)) {
            _advanceTimes.append(now);
            while (_advanceTimes.size() > 2) {
                _advanceTimes.removeFirst();
            }
        }
        return;
    }
    // A counter went back: a new decoder or peer; the evidence starts again.
    _lastFrames = frames;
    _lastBytes = bytes;
    _bytesAtAdvance = bytes;
    _advanced = false;
    _advanceTimes.clear();
}

bool ScreenFrameRecovery::nativeRecoveredAtDeadline(const ScreenVideoProgress &lastProgress) const
{
    if (!_deadline || !_hasBaseline || !_advanced || !lastProgress.measured) {
        return false;
    }
    // With a deadline at 10 s, advances at 8.5 s and 9.2 s are enough; with 8.2 s and 8.9 s the
    // byte check below decides.
    if (_advanceTimes.size() == 2 && _advanceTimes.last() >= *_deadline - kLastAdvanceWithin) {
        return true;
    }
    // If the last advance came at 5,000 bytes, a final count of 5,000 passes, while 5,200 fails
    // because 200 bytes arrived without a new frame.
    return _bytesAtAdvance >= lastProgress.bytesReceived;
}

void ScreenFrameRecovery::clear()
{
    _deadline.reset();
    _epoch = 0;
    _hasBaseline = false;
    _advanced = false;
    _advanceTimes.clear();
}
