#pragma once

// The island's long-term saved scene versions ("岛屿历史版本"): the saved versions with their
// dates and the save requests, and, for those who may manage them, restore, remove and the
// decision of each pending request. One action runs at a time; each successful one reloads the
// lists, and any failure shows "操作未完成，场景保持不变。" for four seconds.
//
//   co_await showIslandSceneSavedVersionsDialog(panel, {.islandId = id, .mayManage = whole, ...});

#include "design/controls/vantrel_dialog.h"
#include "features/island_scene/scene_patches/domain/island_scene_authoring_models.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class IslandSceneSavedVersionsRepository;
class QVBoxLayout;
class VantrelScrollArea;

struct IslandSceneSavedVersionsInputs {
    QString islandId;
    // Restore, remove and decide: whole-island authoring.
    bool mayManage = false;
    // The plan revision of the scene-world projection shown; none without one.
    std::function<std::optional<std::int64_t>()> planRevision;
    // The scene version shown; none before a scene is shown.
    std::function<std::optional<std::int64_t>()> sceneVersion;
    // Forces a refresh of the island's scene to at least the version; whether it was reached.
    std::function<QCoro::Task<bool>(std::int64_t minimumSceneVersion)> refreshScene;
    std::shared_ptr<IslandSceneSavedVersionsRepository> repository;
    // The idempotency key of a restore; a fresh UUID v4 when empty.
    std::function<QString()> idempotencyKey;
};

class IslandSceneSavedVersionsDialog final : public VantrelDialog {
    Q_OBJECT

public:
    IslandSceneSavedVersionsDialog(IslandSceneSavedVersionsInputs inputs, QWidget *parent = nullptr);
    ~IslandSceneSavedVersionsDialog() override;

    [[nodiscard]] bool isBusy() const { return _busy; }
    [[nodiscard]] bool isLoaded() const { return _loaded.has_value(); }
    // "2026-03-07": the local date of `time`.
    [[nodiscard]] static QString dateLabel(const QDateTime &time);

signals:
    // A load or an action ended; the view shows its outcome.
    void settled();

private:
    struct History {
        QList<IslandSceneSavedVersion> versions;
        QList<IslandSceneSavedVersionRequest> requests;
    };
    enum class Action { approve, reject, remove, restore };

    QCoro::Task<void> load();
    QCoro::Task<void> run(Action action, QString id);
    QCoro::Task<void> perform(Action action, QString id);
    void rebuild();
    QWidget *buildLists(QWidget *parent);

    IslandSceneSavedVersionsInputs _inputs;
    std::optional<History> _loaded;
    bool _loading = false;
    bool _loadFailed = false;
    bool _busy = false;
    quint64 _loadGeneration = 0;
    VantrelScrollArea *_scroll = nullptr;
};

// Opens the dialog over `context`'s window; completes when it closes (or its window goes).
QCoro::Task<void> showIslandSceneSavedVersionsDialog(QPointer<QWidget> context, IslandSceneSavedVersionsInputs inputs);
