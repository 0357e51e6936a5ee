/*
 * Releases page sessions that are no longer shown and remembers each until its release is
 * confirmed. retire adds an entry and joins or begins the one running release of that session;
 * _release asks the session to dispose and drops the entry only on a matching receipt. Entries
 * whose release falls short stay in _retired, which reconcile walks again.
 */
#include "features/island_scene/scene_world/host/scene_world_retirement_queue.h"

#include "base/async/outcome.h"
#include "features/island_scene/scene_world/host/scene_world_surface_controller.h"

#include <algorithm>

std::shared_ptr<SceneWorldRetirementQueue> SceneWorldRetirementQueue::create()
{
    return std::shared_ptr<SceneWorldRetirementQueue>(new SceneWorldRetirementQueue());
}

QCoro::Task<bool> SceneWorldRetirementQueue::retire(std::shared_ptr<SceneWorldSurfaceController> session,
                                                    SceneWorldHostIdentity identity)
{
    auto self = shared_from_this();
    if (!session) {
        co_return true;
    }
    const auto known = std::find_if(_retired.begin(), _retired.end(),
                                    [&session](const Entry &entry) { return entry.session == session; });
    // A session retired twice keeps its first entry, and the identity passed the second time is
    // ignored.
    if (known == _retired.end()) {
        _retired.push_back(Entry{session, std::move(identity)});
    }
    const auto running = _start(session);
    auto outcome = co_await async::attempt(running);
    co_return outcome.succeeded() && outcome.value();
}

async::SharedFuture<bool> SceneWorldRetirementQueue::_start(const std::shared_ptr<SceneWorldSurfaceController> &session)
{
    if (const auto running = _releases.find(session.get()); running != _releases.end()) {
        return running->second;
    }
    // Started right after the current step, so that a caller registering more sessions goes first.
    auto release = async::SharedFuture<bool>::fromTask(_release(session));
    // A release that has already ended ran its erase before this point, so storing it now would
    // leave a finished result that later retries get back instead of a new attempt.
    if (!release.isReady()) {
        _releases.emplace(session.get(), release);
    }
    return release;
}

QCoro::Task<bool> SceneWorldRetirementQueue::_release(std::shared_ptr<SceneWorldSurfaceController> session)
{
    auto self = shared_from_this();
    auto disposing = session->disposeSurface();
    auto outcome = co_await async::attempt(std::move(disposing));
    _releases.erase(session.get());
    // Looked up only after the wait, since other releases may have changed _retired and moved its
    // entries meanwhile.
    const auto entry = std::find_if(_retired.begin(), _retired.end(),
                                    [&session](const Entry &e) { return e.session == session; });
    if (outcome.failed() || entry == _retired.end()) {
        co_return false;
    }
    const SceneWorldDisposeReceipt &receipt = outcome.value();
    const bool released = receipt.confirmed() && receipt.request
                          && receipt.request->operation == SceneWorldHostOperation::release
                          && receipt.request->identity.matches(entry->identity);
    if (released) {
        _retired.erase(entry);
    }
    co_return released;
}

QCoro::Task<bool> SceneWorldRetirementQueue::reconcile()
{
    auto self = shared_from_this();
    // A copy, because an awaited retire can erase from _retired; sessions retired during the loop
    // are not visited by it but still count in the final emptiness check.
    const std::vector<Entry> snapshot = _retired;
    for (const Entry &entry : snapshot) {
        const bool stillRetired = std::any_of(_retired.begin(), _retired.end(),
                                              [&entry](const Entry &e) { return e.session == entry.session; });
        if (!stillRetired) {
            continue;
        }
        auto retiring = retire(entry.session, entry.identity);
        const bool released = co_await std::move(retiring);
        if (!released) {
            co_return false;
        }
    }
    co_return _retired.empty();
}
