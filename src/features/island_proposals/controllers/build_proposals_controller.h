#pragma once

#include "base/async/single_flight.h"
#include "features/island_proposals/controllers/build_proposals_state.h"
#include "features/islands/controllers/scene_action_frame.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class BuildProposalsRepository;
class SceneMutationCoordinator;

// The build proposals of one island and the five proposal actions (submit, vote, approve,
// reject, apply), one at a time, through the island's scene-mutation pipeline. After each
// successful action the activity feed is refreshed; after an apply the scene and visual state
// first.
class BuildProposalsController final : public QObject {
    Q_OBJECT

public:
    using Hook = SceneActionFrame::Hook;
    struct Hooks {
        Hook appliedSceneRefresh; // may be empty
        Hook activityRefresh;     // may be empty
    };

    // `coordinator` may be null: then the legacy writes run directly.
    BuildProposalsController(QString islandId, std::shared_ptr<BuildProposalsRepository> repository,
                             std::shared_ptr<SceneMutationCoordinator> coordinator, Hooks hooks);
    ~BuildProposalsController() override;

    [[nodiscard]] const BuildProposalsState &state() const { return _state; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }

    // Joins the refresh in flight unless forced; true when it applied a fresh list.
    async::SharedFuture<bool> refresh(bool force = false);
    // True when the action succeeded and the controller is still current.
    QCoro::Task<bool> submit(BuildProposalDraft draft);
    QCoro::Task<bool> vote(QString proposalId, BuildProposalVoteValue value);
    QCoro::Task<bool> approve(QString proposalId);
    QCoro::Task<bool> reject(QString proposalId);
    QCoro::Task<bool> apply(QString proposalId);

    void resetForSession();
    void dispose();

    // "build-proposal:create:<island>:<digest of the draft>".
    [[nodiscard]] static QString submitActionId(const QString &islandId, const BuildProposalDraft &draft);

signals:
    void changed();

private:
    template <typename T>
    QCoro::Task<bool> runAction(QString actionId, std::optional<QString> proposalId,
                                std::function<QCoro::Task<T>()> legacy,
                                std::function<QCoro::Task<T>(SceneMutationContextPtr)> write, bool isApply);
    QCoro::Task<bool> runRefresh(quint64 generation);
    void setState(BuildProposalsState state);

    QString _islandId;
    std::shared_ptr<BuildProposalsRepository> _repository;
    Hooks _hooks;
    BuildProposalsState _state;
    SceneActionFrame _frame;
    async::SingleFlight<bool> _refreshes;
    bool _disposed = false;
    quint64 _refreshGeneration = 0;
};
