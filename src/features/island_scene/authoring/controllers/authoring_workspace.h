#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "base/async/single_flight.h"
#include "features/island_scene/authoring/domain/authoring_input_draft.h"
#include "features/island_scene/authoring/domain/authoring_workflow_values.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AuthoringContinuityController;
class PendingIslandSceneAuthoringPrompts;

// The owner's side of assisted authoring on the island being visited: the idea being written
// (prompt, mode, scope), whether the authoring panel is open, and the identity (actor and island)
// the whole of authoring works for. It feeds the identity to the continuity controller, asks it to
// create a job from the input, keeps the input on the device as the input draft (at most one
// write in flight: edits made meanwhile collapse into one pending request), and takes over a
// prompt left by island creation. Every change of input, identity, opening and closing raises the
// input generation that asynchronous steps compare after their waits. UI thread only.
class AuthoringWorkspace final : public QObject {
    Q_OBJECT
public:
    // `store` may be null (no preferences on the device): then nothing is kept.
    AuthoringWorkspace(std::shared_ptr<AuthoringContinuityController> controller,
                       std::shared_ptr<AuthoringInputDraftStore> store, std::shared_ptr<async::Scheduler> scheduler,
                       QObject *parent = nullptr);
    ~AuthoringWorkspace() override;

    [[nodiscard]] AuthoringContinuityController &controller() const { return *_controller; }
    [[nodiscard]] const std::shared_ptr<AuthoringContinuityController> &controllerPointer() const { return _controller; }
    [[nodiscard]] const std::optional<QString> &actorId() const { return _actorId; }
    [[nodiscard]] const std::optional<QString> &islandId() const { return _islandId; }
    [[nodiscard]] const QString &prompt() const { return _prompt; }
    [[nodiscard]] AuthoringMode mode() const { return _mode; }
    [[nodiscard]] const std::optional<AuthoringScope> &scope() const { return _scope; }
    [[nodiscard]] bool isOpen() const { return _open; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] quint64 inputGeneration() const { return _inputGeneration; }
    // The input came from the device's draft ("已恢复本机输入；生成仍需你确认。").
    [[nodiscard]] bool inputRestored() const { return _restored; }
    // The last draft write, removal or restore failed, or a checkpoint could not confirm it.
    [[nodiscard]] bool draftUnavailable() const { return _draftFailure; }
    // Edited since it was last submitted or taken from a job, and not empty.
    [[nodiscard]] bool hasUnsavedInput() const { return _edited && !_prompt.isEmpty(); }
    // Unsaved input the device cannot keep: a prompt that cannot be stored (too long, a control
    // character), a draft that failed, or no draft store at all.
    [[nodiscard]] bool hasInputAtRisk() const;

    // Closes the workspace and clears the input when the ids change; the stored draft stays.
    void setIdentity(const std::optional<QString> &actorId, const std::optional<QString> &islandId);
    void invalidate() { setIdentity(std::nullopt, std::nullopt); }
    // Opens the panel; with an empty prompt the stored draft of this actor and island comes back.
    void open();
    // Closes the panel; the input goes (and its draft with it) when discarded or not unsaved.
    // On a closed panel it only discards unsaved input.
    void close(bool discardInput);
    void setPrompt(const QString &text);
    void setMode(AuthoringMode mode, std::optional<AuthoringScope> scope);
    // The input of a previewed job. Typed input that is not yet submitted is never overwritten:
    // it stays on screen and on the device.
    void restoreInput(const QString &prompt, AuthoringMode mode, std::optional<AuthoringScope> scope);
    // "生成方案": creates a job from the input when it may.
    QCoro::Task<void> generateExplicit();
    // After the runtime is attached: a recovery, then a prompt left by island creation starts a
    // whole-island job at once when everything allows it, or waits pre-filled for the owner.
    QCoro::Task<void> recoverAndConsume(std::shared_ptr<PendingIslandSceneAuthoringPrompts> pending);

    // Completes once no draft write and no removal of an actor's draft runs.
    QCoro::Task<void> flushInputDraft();
    // True when the input is safely on the device, or nothing needs keeping.
    QCoro::Task<bool> checkpointInputDraft();
    // Forgets and removes that user's draft, of any island and age.
    void discardActorInputDraft(const QString &actorId);

    void dispose();

signals:
    void changed();

private:
    struct DraftRequest {
        QString actorId;
        QString islandId;
        std::optional<AuthoringInputDraft> draft; // none: remove
    };

    void _notify();
    void _clearInput();
    void _saveCurrentInputDraft();
    void _removeCurrentInputDraft();
    void _queueInputDraft(DraftRequest request);
    QCoro::Task<void> _writeInputDrafts();
    QCoro::Task<void> _restoreInputDraft(QString actorId, QString islandId, quint64 generation);
    QCoro::Task<void> _removeActorInputDraft(std::shared_ptr<AuthoringInputDraftStore> store, QString actorId);
    QCoro::Task<void> _consume(std::shared_ptr<PendingIslandSceneAuthoringPrompts> pending);
    QCoro::Task<bool> _inputMatchesStored(QString actorId, QString islandId, QString prompt, AuthoringMode mode,
                                          std::optional<AuthoringScope> scope, std::function<bool()> current);
    QCoro::Task<bool> _checkpoint();

    std::shared_ptr<AuthoringContinuityController> _controller;
    std::shared_ptr<AuthoringInputDraftStore> _store;
    std::shared_ptr<async::Scheduler> _scheduler;
    std::optional<QString> _actorId;
    std::optional<QString> _islandId;
    QString _prompt;
    AuthoringMode _mode = AuthoringMode::wholeIsland;
    std::optional<AuthoringScope> _scope;
    bool _open = false;
    bool _edited = false;
    bool _restored = false;
    bool _draftFailure = false;
    bool _disposed = false;
    quint64 _inputGeneration = 0;
    std::optional<DraftRequest> _pendingDraft;
    std::optional<async::SharedFuture<void>> _writer;
    std::optional<async::SharedFuture<void>> _actorRemoval;
    async::SingleFlight<void> _consumeFlight;
};
