#pragma once

#include "base/async/scheduler.h"
#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"
#include "core/livekit/voice_runtime.h"

#include <QList>
#include <QString>

#include <functional>

// Helpers the voice runtime shares with the voice rooms: its serial queue, named cleanup steps
// and the bounded microphone wait.

// One operation at a time; a failed one fails only its own future and never blocks the next.
class VoiceRuntimeLifecycleQueue final {
public:
    template <typename T>
    async::SharedFuture<T> run(std::function<QCoro::Task<T>()> operation)
    {
        return _queue.enqueue<T>(std::move(operation));
    }

private:
    async::SerialQueue _queue;
};

struct VoiceRuntimeCleanupStep final {
    QString name;
    std::function<QCoro::Task<void>()> run;
};

// Runs the steps in order; a failing step is logged as "voice-runtime-cleanup:<name>" and the
// next one still runs.
QCoro::Task<void> runVoiceRuntimeCleanupSteps(QList<VoiceRuntimeCleanupStep> steps);
// The same for one step, without waiting for it.
void unawaitedVoiceRuntimeCleanup(std::function<QCoro::Task<void>()> action, QString name);

// The value of `operation`, waited for at most 8 s; then VoiceRuntimeOperationTimeoutException.
// Any other failure passes through unchanged.
QCoro::Task<void> awaitVoiceRuntimeOperation(async::Scheduler &scheduler, async::SharedFuture<void> operation);

// Runs a microphone operation and reflects its outcome in the status only while `isCurrent`
// holds: on success the status is marked on or off; an 8 s expiry sets the timeout status and
// rethrows; another failure sets the failure kind's status and throws its message.
struct VoiceRuntimeMicrophoneOperation final {
    async::SharedFuture<void> operation;
    bool enabled = false;
    std::function<bool()> isCurrent;
    std::function<bool()> readMicEnabled;
    std::function<VoiceRuntimeStatus()> currentStatus;
    std::function<void(VoiceRuntimeStatus)> setStatus;
};
QCoro::Task<VoiceRuntimeStatus> applyVoiceRuntimeMicrophoneOperation(async::Scheduler &scheduler,
                                                                     VoiceRuntimeMicrophoneOperation operation);
