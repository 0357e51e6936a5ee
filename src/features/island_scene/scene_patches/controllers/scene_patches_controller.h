#pragma once

#include "base/async/single_flight.h"
#include "features/islands/controllers/scene_action_frame.h"
#include "features/island_scene/scene_patches/controllers/scene_patches_state.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class ScenePatchesRepository;
class SceneMutationCoordinator;

// The scene patches and versions of one island and the seven actions on them (create the built-in
// draft, validate, approve, reject, commit, roll back, restore a version), one at a time, through
// the island's scene-mutation pipeline. Approve and commit need a complete and clean review.
class ScenePatchesController final : public QObject {
    Q_OBJECT

public:
    using Hook = SceneActionFrame::Hook;
    struct Hooks {
        Hook sceneRefresh; // after a commit, rollback or restore; may be empty
        Hook changed;      // after every action: the activity feed; may be empty
    };

    // `coordinator` may be null: then the legacy writes run directly.
    ScenePatchesController(QString islandId, std::shared_ptr<ScenePatchesRepository> repository,
                           std::shared_ptr<SceneMutationCoordinator> coordinator, Hooks hooks);
    ~ScenePatchesController() override;

    [[nodiscard]] const ScenePatchesState &state() const { return _state; }
    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] const std::optional<QString> &patchesCursor() const { return _patchesCursor; }
    [[nodiscard]] const std::optional<QString> &versionsCursor() const { return _versionsCursor; }
    [[nodiscard]] bool isLoadingMore() const { return _loadingMore; }
    [[nodiscard]] const std::optional<ApiFailure> &loadMoreFailure() const { return _loadMoreFailure; }

    // Joins the refresh in flight unless forced; true when fresh lists were applied.
    async::SharedFuture<bool> refresh(bool force = false);
    QCoro::Task<void> loadMore(bool versions = false);

    // True when the action succeeded and the controller is still current; a refused or failed
    // action leaves its failure in the state.
    QCoro::Task<bool> createRainyHarborDraft();
    QCoro::Task<bool> validate(QString patchId);
    QCoro::Task<bool> approve(QString patchId);
    QCoro::Task<bool> reject(QString patchId);
    QCoro::Task<bool> commit(QString patchId);
    QCoro::Task<bool> rollback(QString patchId);
    QCoro::Task<bool> restore(QString versionId);
    // The commit of a patch the service may have made since the lists were read (a stylist's
    // preview): when it is not listed the lists are read first, so that the review gate finds
    // it and reviews it as the service now has it.
    QCoro::Task<bool> commitAfterListing(QString patchId);

    void resetForSession();
    void dispose();

    // "scene-patch:create:<island>:<digest of the draft>".
    [[nodiscard]] static QString draftActionId(const QString &islandId, const ScenePatchDraft &draft);

signals:
    void changed();

private:
    enum class Refresh { none, scene };
    struct Mark {
        std::optional<QString> patchId;
        std::optional<QString> versionId;
        bool submitting = false;
    };
    template <typename T>
    QCoro::Task<bool> runAction(QString actionId, Mark mark, std::function<QCoro::Task<T>()> legacy,
                                std::function<QCoro::Task<T>(SceneMutationContextPtr)> write, Refresh sceneRefresh,
                                bool isCommit = false);
    QCoro::Task<bool> runRefresh(quint64 generation);
    // Approve and commit: the listed patch reads in full and nothing blocks it.
    bool passesReviewGate(const QString &patchId);
    void applyResult(const ScenePatch &patch);
    void applyResult(const ScenePatchValidationResult &result);
    void applyResult(const ScenePatchCommitResult &result);
    void applyResult(const SceneVersionRestoreResult &result);
    void setState(ScenePatchesState state);

    QString _islandId;
    std::shared_ptr<ScenePatchesRepository> _repository;
    Hooks _hooks;
    ScenePatchesState _state;
    SceneActionFrame _frame;
    async::SingleFlight<bool> _refreshes;
    bool _disposed = false;
    quint64 _refreshGeneration = 0;
    std::optional<QString> _patchesCursor;
    std::optional<QString> _versionsCursor;
    bool _loadingMore = false;
    std::optional<ApiFailure> _loadMoreFailure;
};
