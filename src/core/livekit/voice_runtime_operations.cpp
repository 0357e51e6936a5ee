/*
 * Runs voice runtime work whose failures must be contained: cleanup steps log theirs and go on,
 * while a microphone operation turns its failure into a status and an exception. The microphone
 * path waits through awaitVoiceRuntimeOperation, then writes the status through the callbacks in
 * the operation struct.
 */
#include "core/livekit/voice_runtime_operations.h"

#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/voice_runtime_failures.h"

namespace {

QCoro::Task<void> runOneStep(VoiceRuntimeCleanupStep step)
{
    QList<VoiceRuntimeCleanupStep> steps{std::move(step)};
    co_await runVoiceRuntimeCleanupSteps(std::move(steps));
}

} // namespace

QCoro::Task<void> runVoiceRuntimeCleanupSteps(QList<VoiceRuntimeCleanupStep> steps)
{
    for (const VoiceRuntimeCleanupStep &step : steps) {
        // A coroutine lambda reads its captures from the closure object, so this local copy has to
        // live until the await below is done.
        auto run = step.run;
        const auto outcome = co_await async::attempt(async::invokeTask(run));
        if (outcome.failed())
            safeDebugLog(QStringLiteral("voice-runtime-cleanup:") + step.name, outcome.error());
    }
}

void unawaitedVoiceRuntimeCleanup(std::function<QCoro::Task<void>()> action, QString name)
{
    async::spawn(runOneStep({std::move(name), std::move(action)}));
}

QCoro::Task<void> awaitVoiceRuntimeOperation(async::Scheduler &scheduler, async::SharedFuture<void> operation)
{
    std::function<std::exception_ptr()> expiry = [] {
        return std::make_exception_ptr(VoiceRuntimeOperationTimeoutException());
    };
    const auto bounded = async::withTimeout<void>(scheduler, std::move(operation), async::Millis(8000), std::move(expiry));
    co_await bounded;
}

QCoro::Task<VoiceRuntimeStatus> applyVoiceRuntimeMicrophoneOperation(async::Scheduler &scheduler,
                                                                     VoiceRuntimeMicrophoneOperation op)
{
    const auto outcome = co_await async::attempt<VoiceRuntimeOperationTimeoutException>(
        awaitVoiceRuntimeOperation(scheduler, op.operation));
    if (outcome.succeeded()) {
        // Asked after the wait, since a newer operation may have taken over meanwhile; a stale one
        // leaves the status alone.
        if (op.isCurrent())
            op.setStatus(op.currentStatus().asMicEnabled(op.enabled));
        co_return op.currentStatus();
    }
    // Expiry is handled first: it carries no platform code, so the classification below would
    // report it as unavailable, with the wrong text.
    if (outcome.failure()) {
        if (op.isCurrent())
            op.setStatus(voiceRuntimeStatusForMicrophoneTimeout(op.currentStatus().copyWith({.micEnabled = op.readMicEnabled()})));
        outcome.rethrowIfFailed();
    }
    const VoiceMicrophoneFailure failure = voiceMicrophoneFailure(outcome.error());
    if (op.isCurrent())
        op.setStatus(voiceRuntimeStatusForMicrophoneFailure(op.currentStatus().copyWith({.micEnabled = op.readMicEnabled()}), failure));
    throw VoiceRuntimeException(voiceMicrophoneFailureMessage(failure));
}
