#pragma once

#include "features/island_scene/authoring/domain/authoring_runtime_port.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AuthoringWorkflowRepository;

// Island id to the scene version loaded after a forced refresh, -1 when no scene is loaded; fails
// when the refresh fails.
using AuthoringSceneRefresher = std::function<QCoro::Task<std::int64_t>(QString islandId)>;

// The continuity controller's hold on the scene runtime: the attached port, the scene version and
// plan revision it showed when attached (the base of new jobs and what a candidate must match to
// be applied), whether the workspace is open, and a view generation that every invalidation and
// every new view or restore raises, so that each earlier request becomes a no-op at its next
// check. Owned by the controller; UI thread only.
class AuthoringRuntimeBinding final : public std::enable_shared_from_this<AuthoringRuntimeBinding> {
public:
    using Check = AuthoringRuntimePort::Check;

    [[nodiscard]] const std::shared_ptr<AuthoringRuntimePort> &port() const { return _port; }
    [[nodiscard]] std::int64_t sceneVersion() const { return _sceneVersion; }
    [[nodiscard]] std::int64_t planRevision() const { return _planRevision; }
    [[nodiscard]] quint64 viewGeneration() const { return _viewGeneration; }
    [[nodiscard]] bool isOpen() const { return _open; }
    void setOpen(bool open) { _open = open; }

    // Invalidates with detach (the previous port clears its candidate), then holds the port.
    void attach(std::shared_ptr<AuthoringRuntimePort> port, std::int64_t sceneVersion, std::int64_t planRevision);
    // Raises the view generation and clears the port's candidate; with detach forgets the port.
    void invalidate(bool detach = false);
    // The raised view generation.
    quint64 beginView();

    // Reads the job's detail and shows its candidate while the view is still wanted: the check
    // holds, the input fence captured first holds, the binding is open with the same port and view
    // generation, and the latest cached summary has the given revision and can still be previewed.
    [[nodiscard]] QCoro::Task<void> view(Check current, QString islandId,
                                         std::function<std::optional<AuthoringSummary>()> latest,
                                         std::shared_ptr<AuthoringWorkflowRepository> repository,
                                         std::function<AuthoringInstant()> serverNow, AuthoringSummary summary);
    // Shows the current scene again, under a new view generation.
    [[nodiscard]] QCoro::Task<void> selectCurrent(Check current);
    // After an apply: refreshes the island's scene and, once it reached `minimumSceneVersion`,
    // restores the current scene on the port; true when the runtime now shows it.
    [[nodiscard]] QCoro::Task<bool> refresh(Check current, QString islandId, std::int64_t minimumSceneVersion,
                                            AuthoringSceneRefresher refresher);

private:
    // Whether a step begun on `port` at view `generation` still stands: the binding open on the
    // same port and view, and the caller's own check.
    [[nodiscard]] Check _still(std::shared_ptr<AuthoringRuntimePort> port, quint64 generation, Check current);

    std::shared_ptr<AuthoringRuntimePort> _port;
    std::int64_t _sceneVersion = 0;
    std::int64_t _planRevision = 0;
    quint64 _viewGeneration = 0;
    bool _open = false;
};
