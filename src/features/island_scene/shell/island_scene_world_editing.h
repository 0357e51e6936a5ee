#pragma once

// IslandSceneWorldEditing: world editing in the native scene world. An island owner or
// administrator reshapes the terrain (raise, lower, flatten, grass, sand) and moves unlocked
// objects; the page keeps and draws the preview, and this session steers it through commands
// fenced to the exact world being edited, run one at a time on one edit queue. Undo takes the
// page's last step back, discard drops the whole preview, and commit exports the preview and
// writes it as one scene patch (create, then commit) before the page is told which plan revision
// it now shows. Every asynchronous step re-checks the editing generation, the edit fence and the
// page session after each wait and drops its result silently when any of them changed.
// Part of IslandSceneShellSession; UI thread only.

#include "features/island_scene/shell/scene_authoring_entry_publisher.h"
#include "features/island_scene_model/world_edit/scene_world_edit_export.h"

#include "base/async/serial_queue.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class IslandSceneShellSession;
struct IslandSceneShellConfig;
class SceneWorldEditCommitCoordinator;
class SceneWorldMovePreviewInput;
class SceneWorldNativeSession;
struct SceneWorldSemanticEvent;
struct SceneWorldGroundTarget;
struct SceneWorldObjectTarget;

// What the edit panel shows and whether it needs building again: equal values build nothing new.
struct SceneWorldEditPanelState final {
    bool active = false;
    bool committing = false;
    int operationCount = 0;
    bool previewValid = true;
    QString tool;
    std::optional<QString> errorText;
    bool retrySupported = false;
    bool retrying = false;
    // The world the panel belongs to: a new one builds a new panel.
    std::int64_t generation = 0;
    std::optional<SceneWorldEditExportFence> fence;

    bool operator==(const SceneWorldEditPanelState &) const = default;
};

class IslandSceneWorldEditing final {
public:
    static constexpr const char *unavailableText = "世界编辑暂时不可用。";
    static constexpr const char *commitFailedText = "世界编辑暂时不可用，请稍后重试。";
    static constexpr const char *invalidPreviewText = "当前预览无效，可重试预览或放弃编辑。";
    static constexpr const char *nothingToUndoText = "没有可撤销的编辑。";
    static constexpr const char *cellRefusedText = "这个位置暂时不能编辑。";
    static constexpr const char *retryFailedText = "预览重试暂时不可用，编辑已保留。";
    static constexpr const char *discardRefusedText = "放弃编辑未完成，请重试。";
    static constexpr const char *cleanupFailedText = "世界编辑清理未完成，请重试。";
    static constexpr const char *lockedObjectText = "只能移动未锁定的场景物件。";
    static constexpr const char *pickObjectFirstText = "请先点选一个未锁定的场景物件。";
    static constexpr const char *moveRefusedText = "物件不能移动到这个位置。";

    explicit IslandSceneWorldEditing(IslandSceneShellSession &shell);
    ~IslandSceneWorldEditing();
    IslandSceneWorldEditing(const IslandSceneWorldEditing &) = delete;
    IslandSceneWorldEditing &operator=(const IslandSceneWorldEditing &) = delete;

    // Called whenever what the panel shows may have changed (the view rebuilds it then).
    void setOnChanged(std::function<void()> onChanged) { _onChanged = std::move(onChanged); }

    // Whether world editing may be offered now.
    [[nodiscard]] bool canUse() const;
    // Starts editing; never switches it off (commit and discard do).
    void toggle();
    void selectTool(const QString &tool);
    // The page's events while editing; false lets the event go on to normal handling.
    bool handleSemantic(const SceneWorldSemanticEvent &event);
    void undo();
    QCoro::Task<void> commit();
    void discard();
    QCoro::Task<void> retryPreview();
    // Leaves editing and cleans the page's preview up (with discard: the preview goes).
    void clear(bool discard);
    // Before a newer island version is published: editing ends and the queue empties.
    QCoro::Task<void> settleForPublication();
    // A newer island version was committed into the page, which reset its editing itself.
    void acceptPublicationReset();
    // A configuration update (the old configuration): editing ends when its context changed.
    void handleConfigurationUpdate(const IslandSceneShellConfig &previous);
    // The island home's entry: a launcher while editing can be started, none otherwise.
    void syncEntry();
    void dispose();

    // The panel, or none when no panel shows.
    [[nodiscard]] std::optional<SceneWorldEditPanelState> panelState() const;
    [[nodiscard]] bool active() const { return _active; }
    [[nodiscard]] bool activating() const { return _activating; }
    [[nodiscard]] bool committing() const { return _committing; }
    [[nodiscard]] int operationCount() const { return _operationCount; }
    [[nodiscard]] bool previewValid() const { return _previewValid; }
    [[nodiscard]] const QString &tool() const { return _tool; }
    [[nodiscard]] const std::optional<QString> &error() const { return _error; }
    [[nodiscard]] const std::optional<QString> &moveObjectId() const { return _moveObjectId; }
    [[nodiscard]] bool cleanupPending() const { return _pendingCleanup.has_value(); }
    [[nodiscard]] std::int64_t generation() const { return _generation; }
    // The edit queue settles once every step queued so far has run.
    [[nodiscard]] async::SharedFuture<void> idle() const { return _queue.idle(); }

    // The fence of the world shown now; none without a scene-world projection.
    [[nodiscard]] std::optional<SceneWorldEditExportFence> currentFence() const;

private:
    using Controller = std::shared_ptr<SceneWorldNativeSession>;
    using Current = std::function<bool()>;
    using Work = std::function<QCoro::Task<void>(Controller, SceneWorldEditExportFence, Current)>;
    struct Cleanup {
        Controller controller;
        bool discard = false;
        SceneWorldEditExportFence fence;
    };

    [[nodiscard]] bool scopeCurrent(const SceneWorldEditExportFence &fence) const;
    [[nodiscard]] bool fenceCurrent(const SceneWorldEditExportFence &fence) const;
    [[nodiscard]] Controller controller() const;
    [[nodiscard]] bool mounted() const;
    [[nodiscard]] bool bindingsUsable() const;
    void queue(Work work);
    void enqueue(std::function<QCoro::Task<void>()> step);
    void showError(const QString &text);
    void changed();
    void sendCancelInput();
    SceneWorldMovePreviewInput &moveInput();
    void applyTerrainTap(const SceneWorldGroundTarget &target);
    void handlePointer(const SceneWorldSemanticEvent &event);
    void handleMoveTarget(const SceneWorldSemanticEvent &event);
    QCoro::Task<void> finishMoveInput();
    QCoro::Task<void> runCommit();
    QCoro::Task<void> runRetry();
    void openEntry();
    [[nodiscard]] QString entryOwner() const;

    IslandSceneShellSession &_shell;
    // Lives as long as this object: what a late step or callback checks before touching it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::function<void()> _onChanged;
    bool _active = false;
    bool _activating = false;
    bool _committing = false;
    // A gesture ended while a save ran: its end is taken once the save is over.
    bool _gestureEndedWhileCommitting = false;
    int _operationCount = 0;
    bool _previewValid = true;
    bool _strokeActive = false;
    std::int64_t _generation = 0;
    async::SerialQueue _queue;
    std::optional<Cleanup> _pendingCleanup;
    QString _tool = QStringLiteral("raise");
    std::optional<QString> _error;
    std::optional<QString> _moveObjectId;
    std::optional<QString> _moveFacing;
    std::shared_ptr<SceneWorldEditCommitCoordinator> _commits;
    std::shared_ptr<const int> _retryToken;
    std::unique_ptr<SceneWorldMovePreviewInput> _moveInput;
    SceneAuthoringEntryPublisher _entry;
    bool _disposed = false;
};
