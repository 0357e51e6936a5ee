// The lanes of the signal send queue: the control lane (one message per key at a time, keyless
// messages as barriers), the ICE lane (batches of up to 8 candidates per scope) and the probe
// slot, all sharing 3 wire slots. Each drain loop belongs to one connection generation and stops
// at its next check once a reset moved the generation on.

#include "base/async/scheduler.h"
#include "features/screen_sharing/data/screen_signal_send_queue_state.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"

#include <algorithm>
#include <set>

using namespace screen_send_queue;

namespace {

// Calls `finished` when the task ends, however it ends.
QCoro::Task<void> runThen(QCoro::Task<void> task, std::function<void()> finished)
{
    // The catch swallows the failure so that finished() below also runs after a throw. Without
    // that call a lane loop would keep the key in inFlight and wait for it for good.
    try {
        co_await std::move(task);
    } catch (...) {
        // the task settles its messages itself
    }
    finished();
}

} // namespace

// Runs after each accepted send and when a lane loop ends. A loop already running for this
// generation is woken; otherwise one is started through a microtask. The marker is set here,
// before that microtask runs, so two sends in the same turn start one loop, not two.
void ScreenSignalSendQueueState::startPumps()
{
    const std::uint64_t generation = _generation;
    if (!_control.empty()) {
        _controlWake.complete(*_scheduler);
    }
    if (!_ice.empty()) {
        _iceWake.complete(*_scheduler);
    }
    const auto self = shared_from_this();
    if (!_control.empty() && _controlMarker != generation) {
        _controlMarker = generation;
        _scheduler->microtask([self, generation] { async::spawn(self->drainControl(generation)); });
    }
    if (!_ice.empty() && _iceMarker != generation) {
        _iceMarker = generation;
        _scheduler->microtask([self, generation] { async::spawn(self->drainIce(generation)); });
    }
    if (_probe && _probeMarker != generation) {
        _probeMarker = generation;
        _scheduler->microtask([self, generation] { async::spawn(self->drainProbe(generation)); });
    }
}

// Takes the oldest message whose key is idle and sends it without waiting for the reply. With A1,
// A2, B1, a keyless K and C1 queued, A1 and B1 go out together, A2 follows A1, K waits for all
// three, and C1 waits for K.
QCoro::Task<void> ScreenSignalSendQueueState::drainControl(std::uint64_t generation)
{
    const auto self = shared_from_this();
    std::set<std::string> inFlight;
    ScreenQueueSignal finished;
    while (!_closed && generation == _generation && (!_control.empty() || !inFlight.empty())) {
        // A send can be settled while still queued, for instance by a viewer-left event. Left in
        // the lane, it would still take a turn or act as a barrier.
        dropSettled(_control);
        ScreenSendPtr taken;
        for (const ScreenSendPtr &send : _control) {
            if (!send->controlKey) {
                break;
            }
            if (!inFlight.contains(*send->controlKey)) {
                taken = send;
                break;
            }
        }
        if (taken) {
            _control.erase(std::find(_control.begin(), _control.end(), taken));
            const std::string key = *taken->controlKey;
            // QCoro tasks start eagerly, so sendControl may end before spawn returns. Inserted any
            // later, the key would stay busy after its send was over.
            inFlight.insert(key);
            // The loop frame outlives its in-flight sends: it waits for them before it ends.
            async::spawn(runThen(sendControl(taken), [this, &inFlight, &finished, key] {
                inFlight.erase(key);
                finished.complete(*_scheduler);
            }));
            continue;
        }
        if (!inFlight.empty()) {
            // Nothing suspends between the scan above and these waits, so no wake is missed. A
            // finished send frees a key and a new message may bring an idle one, so either is a
            // reason to scan again.
            const auto finishedOne = finished.wait();
            const auto woken = _controlWake.wait();
            const auto either = whenEither(finishedOne, woken);
            co_await either;
            continue;
        }
        // dropSettled may have emptied the lane after the loop condition was tested, and front()
        // needs an element.
        if (_control.empty()) {
            break;
        }
        // A keyless message goes out alone, after everything before it.
        const ScreenSendPtr barrier = _control.front();
        _control.pop_front();
        auto sending = sendControl(barrier);
        co_await std::move(sending);
    }
    // Keyed sends of an abandoned generation still hold references to this frame: wait for them.
    while (!inFlight.empty()) {
        const auto finishedOne = finished.wait();
        co_await finishedOne;
    }
    // After a reset the marker may belong to the newer generation's loop. Clearing it then would
    // let startPumps put a second loop on the same lane.
    if (_controlMarker == generation) {
        _controlMarker.reset();
    }
    if (generation == _generation && !_closed) {
        startPumps();
    }
}

QCoro::Task<void> ScreenSignalSendQueueState::sendControl(ScreenSendPtr send)
{
    const auto self = shared_from_this();
    // The epochs may have moved on while the message was queued. The same test is repeated after
    // the reply, so a caller gets the superseded error even if its request did reach the wire.
    if (!isCurrent(*send)) {
        settleSuperseded(send);
        co_return;
    }
    try {
        auto wire = onWire(send, send->payload);
        const Json data = co_await std::move(wire);
        if (!isCurrent(*send)) {
            settleSuperseded(send);
            co_return;
        }
        // Epochs in the reply are recorded before the caller's future resolves, so the caller
        // finds the tables already raised. If recording throws, the send fails through the catch
        // below.
        observeContext(send->event, data);
        settle(send, data);
    } catch (...) {
        settleFailed(send, std::current_exception());
    }
}

// Works like the control loop, but keyed by iceKey and without barriers. Messages of a busy scope
// stay in _ice, where a batch of that scope still waiting for its dependency can pick them up.
QCoro::Task<void> ScreenSignalSendQueueState::drainIce(std::uint64_t generation)
{
    const auto self = shared_from_this();
    std::set<std::string> inFlight;
    ScreenQueueSignal finished;
    while (!_closed && generation == _generation && (!_ice.empty() || !inFlight.empty())) {
        dropSettled(_ice);
        ScreenSendPtr taken;
        for (const ScreenSendPtr &send : _ice) {
            if (!inFlight.contains(send->iceKey)) {
                taken = send;
                break;
            }
        }
        if (taken) {
            _ice.erase(std::find(_ice.begin(), _ice.end(), taken));
            const std::string key = taken->iceKey;
            inFlight.insert(key);
            async::spawn(runThen(sendIceBatch(taken), [this, &inFlight, &finished, key] {
                inFlight.erase(key);
                finished.complete(*_scheduler);
            }));
            continue;
        }
        if (inFlight.empty()) {
            break;
        }
        const auto finishedOne = finished.wait();
        const auto woken = _iceWake.wait();
        const auto either = whenEither(finishedOne, woken);
        co_await either;
    }
    while (!inFlight.empty()) {
        const auto finishedOne = finished.wait();
        co_await finishedOne;
    }
    if (_iceMarker == generation) {
        _iceMarker.reset();
    }
    if (generation == _generation && !_closed) {
        startPumps();
    }
}

// Waits for the offer or answer the candidates belong to, then folds queued sends of the same
// scope into one request. Starting with 3 candidates and sends of 4 and 2 waiting, the 4 joins (7)
// and the 2 does not (9 is over 8). If the 2 is reflexive it is picked first (5), and the 4 no
// longer fits.
QCoro::Task<void> ScreenSignalSendQueueState::sendIceBatch(ScreenSendPtr first)
{
    const auto self = shared_from_this();
    std::vector<ScreenSendPtr> batch{first};
    try {
        if (first->dependency) {
            const auto dependencyDone = first->dependency->done.future();
            co_await dependencyDone;
        }
        if (!isCurrent(*first)) {
            throw ScreenSignalingException(kScreenShareSessionSuperseded);
        }
        // done resolves on success and failure alike, so the error has to be looked at separately.
        // Candidates fail with the same error as their offer or answer.
        if (first->dependency && first->dependency->error) {
            std::rethrow_exception(first->dependency->error);
        }
        Json candidates = first->payload["payload"]["candidates"];
        while (!_ice.empty()) {
            std::vector<ScreenSendPtr> ofKey;
            for (const ScreenSendPtr &send : _ice) {
                if (send->iceKey == first->iceKey) {
                    ofKey.push_back(send);
                }
            }
            if (ofKey.empty()) {
                break;
            }
            // Equal skeletons mean the payloads differ in their candidates alone, so one envelope
            // can carry both. The same dependency means the wait above covers the joining send
            // too.
            const auto compatible = [&](const ScreenSendPtr &send) {
                return send->skeleton == first->skeleton && send->dependency == first->dependency;
            };
            const auto fits = [&](const ScreenSendPtr &send) {
                return send->weight + static_cast<int>(candidates.size()) <= ScreenSignalSendQueue::maxBatchCandidates;
            };
            ScreenSendPtr pick;
            for (const ScreenSendPtr &send : ofKey) {
                if (!compatible(send)) {
                    break; // the leading run ends here
                }
                // A reflexive send may overtake older ones, but not past the first incompatible
                // send of its scope.
                if (fits(send) && send->reflexive) {
                    pick = send;
                    break;
                }
            }
            if (!pick) {
                pick = ofKey.front();
            }
            // When the oldest send does not fit, the batch closes; smaller ones behind it are not
            // tried.
            if (!compatible(pick) || !fits(pick)) {
                break;
            }
            _ice.erase(std::find(_ice.begin(), _ice.end(), pick));
            if (!isCurrent(*pick)) {
                settleFailed(pick, codeError(kScreenShareSessionSuperseded));
                continue;
            }
            batch.push_back(pick);
            for (const Json &candidate : pick->payload["payload"]["candidates"]) {
                candidates.push_back(candidate);
            }
        }
        Json body = first->payload;
        body["payload"]["candidates"] = std::move(candidates);
        auto wire = onWire(first, std::move(body));
        const Json data = co_await std::move(wire);
        // One reply answers the whole batch, but each member is checked again, as it may have been
        // superseded or settled during the request.
        for (const ScreenSendPtr &member : batch) {
            if (isCurrent(*member)) {
                settle(member, data);
            } else {
                settleFailed(member, codeError(kScreenShareSessionSuperseded));
            }
        }
    } catch (...) {
        const auto error = std::current_exception();
        for (const ScreenSendPtr &member : batch) {
            settleFailed(member, error);
        }
    }
}

// Needs no loop: send() refuses or shares a further probe while the slot is taken, so none can
// queue up behind this one.
QCoro::Task<void> ScreenSignalSendQueueState::drainProbe(std::uint64_t generation)
{
    const auto self = shared_from_this();
    const ScreenSendPtr send = _probe;
    if (send && send->probe && isCurrent(*send)) {
        try {
            auto wire = onWire(send, send->payload);
            const Json data = co_await std::move(wire);
            if (!isCurrent(*send)) {
                settleSuperseded(send);
            } else {
                observeContext(send->event, data);
                settle(send, data);
            }
        } catch (...) {
            settleFailed(send, std::current_exception());
        }
    } else if (send) {
        settleSuperseded(send);
    }
    // After a reset the slot may already hold a newer probe, which must stay.
    if (_probe == send) {
        _probe.reset();
    }
    if (_probeMarker == generation) {
        _probeMarker.reset();
    }
}

// Waits for one of the shared slots, then calls the transport. A freed slot wakes all waiters; the
// first to run takes it and the rest wait again. The test and the increment have no suspension
// between them, so two waiters cannot take the same slot.
QCoro::Task<Json> ScreenSignalSendQueueState::onWire(ScreenSendPtr send, Json body)
{
    const auto self = shared_from_this();
    while (true) {
        // Tested on each round, since a send can go stale while it waits. reset() completes
        // _wireSlot so that waiters get here.
        if (!isCurrent(*send)) {
            std::rethrow_exception(superseded(*send));
        }
        if (_wireInFlight < ScreenSignalSendQueue::maxWireRequests) {
            ++_wireInFlight;
            std::exception_ptr failure;
            Json data;
            try {
                auto call = _transport(send->event, body);
                data = co_await call;
            } catch (...) {
                // Kept until the slot is given back below. Rethrown at once, it would leave the
                // slot taken for good.
                failure = std::current_exception();
            }
            --_wireInFlight;
            _wireSlot.complete(*_scheduler);
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return data;
        }
        const auto slot = _wireSlot.wait();
        co_await slot;
    }
}
