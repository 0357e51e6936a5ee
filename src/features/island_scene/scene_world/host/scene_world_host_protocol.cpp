/*
 * Runs page commands under a fence and turns whatever happens to them into one receipt. A command
 * takes the next sequence number, is checked against the current identity, and then races its
 * answer against cancellation and a time-out; an answer that wins is checked again before it is
 * returned. Sequence, input epoch and the retired flag are shared by all commands, which is how a
 * newer command, an input invalidation or a retirement makes earlier ones stale. Retirement is
 * final, as nothing resets the flag.
 */
#include "features/island_scene/scene_world/host/scene_world_host_protocol.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"

#include <vector>

namespace {

// Finds the type by rethrowing, so the pointer must hold an exception; execute calls it only for a
// failed outcome.
bool isTimeout(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const async::TimeoutError &) {
        return true;
    } catch (...) {
        return false;
    }
}

SceneWorldCommandReceipt receiptOf(const SceneWorldHostRequest &request, SceneWorldCommandStatus status)
{
    return SceneWorldCommandReceipt{request, status, nullptr};
}

} // namespace

SceneWorldHostProtocol::SceneWorldHostProtocol(async::Scheduler &scheduler, CurrentIdentity currentIdentity)
    : _scheduler(&scheduler), _currentIdentity(std::move(currentIdentity))
{
}

std::shared_ptr<SceneWorldHostProtocol> SceneWorldHostProtocol::create(async::Scheduler &scheduler,
                                                                       CurrentIdentity currentIdentity)
{
    // Uses new because the constructor is private and out of make_shared's reach. Shared ownership
    // is required, since execute calls shared_from_this.
    return std::shared_ptr<SceneWorldHostProtocol>(new SceneWorldHostProtocol(scheduler, std::move(currentIdentity)));
}

bool SceneWorldHostProtocol::_isCurrent(const SceneWorldHostIdentity &identity) const
{
    // Asked afresh on every check. Without a callback, or when it returns none, no identity is
    // current.
    const std::optional<SceneWorldHostIdentity> current = _currentIdentity ? _currentIdentity() : std::nullopt;
    return current && identity.matches(*current);
}

QCoro::Task<SceneWorldCommandReceipt> SceneWorldHostProtocol::execute(SceneWorldHostIdentity identity,
                                                                      SceneWorldHostOperation operation, Run run,
                                                                      std::chrono::milliseconds timeout)
{
    auto self = shared_from_this();
    const std::int64_t sequence = ++_sequence;
    const SceneWorldHostRequest request{identity, operation, sequence, _inputEpoch};
    // Turned away before run is called. The number is already spent, but the latest-sequence entry
    // is untouched, so an older command of this operation can still count.
    if (_retired || !identity.actorId || identity.actorId->isEmpty() || identity.sceneVersion < 1 || !_isCurrent(identity)) {
        co_return receiptOf(request, SceneWorldCommandStatus::stale);
    }
    _latestSequence[operation] = sequence;

    async::SharedPromise<SceneWorldCommandReceipt> race;
    // Registered before run starts, so an invalidation during its synchronous part already finds
    // this command.
    _pending[sequence] = Pending{operation == SceneWorldHostOperation::load, [race, request]() mutable {
                                     if (!race.isSettled()) {
                                         race.resolve(receiptOf(request, SceneWorldCommandStatus::stale));
                                     }
                                 }};
    const auto running = async::SharedFuture<SceneWorldCommandReceipt>::fromTask(async::invokeTask(run, request));
    running.onSettled([race, running]() mutable {
        // An answer that arrives after a cancel has settled the race is dropped here.
        if (race.isSettled()) {
            return;
        }
        if (running.hasFailed()) {
            race.reject(running.failure());
        } else {
            race.resolve(running.result());
        }
    });
    auto outcome = co_await async::attempt(async::withTimeout(*_scheduler, race.future(), timeout));
    // attempt turns a thrown failure into an outcome, so the entry is removed on failure and
    // time-out as well.
    _pending.erase(sequence);
    if (outcome.failed()) {
        co_return receiptOf(request, isTimeout(outcome.error()) ? SceneWorldCommandStatus::timedOut
                                                                : SceneWorldCommandStatus::unavailable);
    }
    SceneWorldCommandReceipt receipt = outcome.value();
    const auto latest = _latestSequence.find(operation);
    // If picks 7 and 8 are both in flight, the answer to 7 finds 8 as the latest and becomes
    // stale. A load is exempt from the epoch test, so invalidated input does not undo it.
    const bool counts = receipt.answers(request) && !_retired
                        && (operation == SceneWorldHostOperation::load || _inputEpoch == request.inputEpoch)
                        && _isCurrent(identity) && latest != _latestSequence.end() && latest->second == sequence;
    if (!counts) {
        co_return receiptOf(request, SceneWorldCommandStatus::stale);
    }
    co_return receipt;
}

std::optional<SceneWorldHostRequest> SceneWorldHostProtocol::eventRequest(const SceneWorldHostIdentity &identity,
                                                                          SceneWorldHostOperation operation)
{
    if (_retired || !identity.actorId || identity.actorId->isEmpty() || !_isCurrent(identity)) {
        return std::nullopt;
    }
    // Uses up a number without recording it as the latest, so an event never makes a command
    // stale.
    return SceneWorldHostRequest{identity, operation, ++_sequence, _inputEpoch};
}

void SceneWorldHostProtocol::_cancelPending(bool includeAttachment)
{
    // Callbacks are copied out first because a cancel may resume a waiting execute, which erases
    // from the map being walked.
    std::vector<std::function<void()>> cancels;
    for (const auto &[sequence, entry] : _pending) {
        if (includeAttachment || !entry.attachment) {
            cancels.push_back(entry.cancel);
        }
    }
    for (auto &cancel : cancels) {
        cancel();
    }
}

void SceneWorldHostProtocol::invalidateInput()
{
    // The epoch rises before the cancels, so a command whose answer has settled but not yet been
    // judged fails the epoch test too.
    ++_inputEpoch;
    _cancelPending(false);
}

void SceneWorldHostProtocol::retire()
{
    _retired = true;
    invalidateInput();
    _cancelPending(true);
}

SceneWorldHostRequest SceneWorldHostProtocol::retireForRelease(const SceneWorldHostIdentity &identity)
{
    // Built directly rather than through execute, which answers stale once retired. The request
    // carries the epoch as raised by retire.
    retire();
    return SceneWorldHostRequest{identity, SceneWorldHostOperation::release, ++_sequence, _inputEpoch};
}
