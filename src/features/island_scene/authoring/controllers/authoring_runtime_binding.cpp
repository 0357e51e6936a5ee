/*
 * Guards asynchronous work on the scene port against becoming outdated. An operation notes the
 * port and the view generation at its start, builds a check from them and the caller's own check,
 * and evaluates it again after its waits. The same check is handed to the port, which can then
 * test it during its own work. Attaching, invalidating or beginning a view raises the generation,
 * and earlier operations end quietly at their next check.
 */
#include "features/island_scene/authoring/controllers/authoring_runtime_binding.h"

#include "features/island_scene/authoring/domain/authoring_workflow_repository.h"

void AuthoringRuntimeBinding::attach(std::shared_ptr<AuthoringRuntimePort> port, std::int64_t sceneVersion,
                                     std::int64_t planRevision)
{
    // Comes before the new port is stored, so the candidate is cleared on the old port and work
    // begun on it is already outdated.
    invalidate(true);
    _port = std::move(port);
    _sceneVersion = sceneVersion;
    _planRevision = planRevision;
}

void AuthoringRuntimeBinding::invalidate(bool detach)
{
    ++_viewGeneration;
    // Read first: clearing may reach back into the binding.
    const std::shared_ptr<AuthoringRuntimePort> port = _port;
    if (detach) {
        _port.reset();
    }
    if (port) {
        port->clearCandidate();
    }
}

quint64 AuthoringRuntimeBinding::beginView()
{
    return ++_viewGeneration;
}

AuthoringRuntimeBinding::Check AuthoringRuntimeBinding::_still(std::shared_ptr<AuthoringRuntimePort> port, quint64 generation, Check current)
{
    // The port may hold the check for long, so it keeps a weak reference: a destroyed binding
    // makes the check false instead of being kept alive by it.
    const std::weak_ptr<AuthoringRuntimeBinding> weak = shared_from_this();
    return [weak, port = std::move(port), generation, current = std::move(current)] {
        const auto binding = weak.lock();
        return binding && current() && binding->_open && binding->_port == port &&
               binding->_viewGeneration == generation;
    };
}

QCoro::Task<void> AuthoringRuntimeBinding::view(Check current, QString islandId,
                                                std::function<std::optional<AuthoringSummary>()> latest,
                                                std::shared_ptr<AuthoringWorkflowRepository> repository,
                                                std::function<AuthoringInstant()> serverNow, AuthoringSummary summary)
{
    const auto self = shared_from_this();
    const std::shared_ptr<AuthoringRuntimePort> port = _port;
    // Taken as it is, not raised: a caller that wants to end earlier views has to call beginView()
    // first.
    const quint64 generation = _viewGeneration;
    if (!port) {
        co_return;
    }
    const Check fence = port->captureInputFence();
    const std::weak_ptr<AuthoringRuntimeBinding> weak = self;
    const Check wanted = [weak, port, generation, current, fence, latest, serverNow, revision = summary.revision] {
        const auto binding = weak.lock();
        if (!binding || !current() || !fence() || !binding->_open || binding->_port != port ||
            binding->_viewGeneration != generation) {
            return false;
        }
        const std::optional<AuthoringSummary> cached = latest();
        return cached && cached->revision == revision && cached->canPreviewAt(serverNow());
    };
    if (!wanted()) {
        co_return;
    }
    const AuthoringDetail detail = co_await repository->detail(islandId, summary.jobId);
    if (!wanted()) {
        co_return;
    }
    // The job may have moved on while the detail was read, so the answer is compared with the
    // summary asked for and judged by the server time it carries.
    if (detail.summary.jobId != summary.jobId || detail.summary.revision != summary.revision ||
        !detail.summary.canPreviewAt(detail.serverTime) || !detail.candidate) {
        co_return;
    }
    co_await port->showCandidate(detail, wanted);
}

QCoro::Task<void> AuthoringRuntimeBinding::selectCurrent(Check current)
{
    const auto self = shared_from_this();
    const std::shared_ptr<AuthoringRuntimePort> port = _port;
    // Raising the generation here ends a view still waiting for its detail, which could otherwise
    // show its candidate over the restored scene.
    const quint64 generation = beginView();
    if (!port) {
        co_return;
    }
    const Check still = _still(port, generation, current);
    if (!still()) {
        co_return;
    }
    co_await port->restoreCurrent(_sceneVersion, still);
}

QCoro::Task<bool> AuthoringRuntimeBinding::refresh(Check current, QString islandId, std::int64_t minimumSceneVersion,
                                                   AuthoringSceneRefresher refresher)
{
    const auto self = shared_from_this();
    const std::shared_ptr<AuthoringRuntimePort> port = _port;
    const quint64 generation = _viewGeneration;
    if (!port) {
        co_return false;
    }
    const Check still = _still(port, generation, current);
    if (!still()) {
        co_return false;
    }
    const std::int64_t loaded = co_await refresher(islandId);
    // With a minimum of 7, a loaded version of 6, or -1 for no scene, gives false and leaves the
    // port untouched.
    if (!still() || loaded < minimumSceneVersion) {
        co_return false;
    }
    co_await port->restoreCurrent(minimumSceneVersion, still);
    // Asked once more, because the restore is itself a wait during which the view can change.
    co_return still();
}
