#pragma once

#include "base/async/scheduler.h"
#include "base/async/single_flight.h"
#include "features/island_scene/authoring/controllers/authoring_poll_schedule.h"
#include "features/island_scene/authoring/controllers/authoring_runtime_binding.h"
#include "features/island_scene/authoring/domain/authoring_availability.h"
#include "features/island_scene/authoring/domain/authoring_job.h"
#include "features/island_scene/authoring/domain/authoring_journal.h"
#include "features/island_scene/authoring/domain/authoring_operation_states.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AuthoringApplyOperation;
class AuthoringCreateOperation;
class AuthoringDecisionIntents;
class AuthoringRefreshFlight;
class AuthoringWorkflowRepository;
struct AuthoringOperationContext;

// The single owner of the durable state of assisted authoring for one signed-in actor on one
// island at a time: what the service knows of the island's jobs (a summary cache fed by recovery
// reads), what it allows now (availability), and the client's own writes (create, apply, cancel,
// discard). Every write is journaled before its request leaves; after a restart or an identity
// change the journal is restored and each outcome looked up, never sent again. While anything is
// unresolved it polls on a backoff of 1, 2, 4, 8 then 15 s. Time-based decisions use the service
// clock estimated at the last recovery read (serverNow). Commands never fail to the caller: their
// failures land in failure() and the read statuses. UI thread only.
class AuthoringContinuityController final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<AuthoringJournal> journal;
        AuthoringSceneRefresher sceneRefresher;
        std::shared_ptr<AuthoringWorkflowRepository> repository;
        std::shared_ptr<async::Scheduler> scheduler;
        // Operation ids; newAuthoringUuid when empty.
        std::function<QString()> newOperationId;
    };

    explicit AuthoringContinuityController(Dependencies dependencies, QObject *parent = nullptr);
    ~AuthoringContinuityController() override;

    // Identity and lifecycle.
    void setIdentity(const std::optional<QString> &actorId, const std::optional<QString> &islandId);
    void setForeground(bool foreground);
    void attachRuntime(std::shared_ptr<AuthoringRuntimePort> port, std::int64_t planRevision, std::int64_t sceneVersion);
    void detachRuntime(const std::shared_ptr<AuthoringRuntimePort> &port);
    void openWorkspace();
    void closeWorkspace();
    void dispose();

    // Reads.
    [[nodiscard]] AuthoringInstant serverNow() const;
    [[nodiscard]] QList<AuthoringSummary> visibleSummaries() const;
    [[nodiscard]] std::optional<AuthoringSummary> summaryFor(const QString &jobId) const;
    [[nodiscard]] AuthoringCreateState createState() const;
    [[nodiscard]] AuthoringApplyState applyState() const;
    [[nodiscard]] AuthoringDecisionState decisionState() const;
    [[nodiscard]] const std::optional<AuthoringAvailability> &availability() const { return _availability; }
    [[nodiscard]] const std::optional<AuthoringRecovery> &recovery() const { return _recovery; }
    [[nodiscard]] std::optional<AuthoringContinuityFailure> failure() const { return _failure; }
    [[nodiscard]] AuthoringReadStatus availabilityStatus() const { return _availabilityStatus; }
    [[nodiscard]] AuthoringReadStatus recoveryStatus() const { return _recoveryStatus; }
    [[nodiscard]] std::optional<AuthoringContinuityFailure> availabilityFailure() const { return _availabilityFailure; }
    [[nodiscard]] std::optional<AuthoringContinuityFailure> recoveryFailure() const { return _recoveryFailure; }
    [[nodiscard]] bool accessRevoked() const { return _accessRevoked; }
    [[nodiscard]] bool canRead() const { return _canRead(); }
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] bool isForeground() const { return _foreground; }
    [[nodiscard]] const std::optional<QString> &actorId() const { return _actorId; }
    [[nodiscard]] const std::optional<QString> &islandId() const { return _islandId; }
    [[nodiscard]] const std::optional<QString> &viewedJobId() const { return _viewedJobId; }
    [[nodiscard]] bool availabilityStale() const;
    [[nodiscard]] std::optional<AuthoringGenerationBlock> generationBlock(AuthoringMode mode,
                                                                         const std::optional<AuthoringScope> &scope) const;
    [[nodiscard]] bool canGenerate(AuthoringMode mode, const std::optional<AuthoringScope> &scope) const
    {
        return !generationBlock(mode, scope);
    }
    [[nodiscard]] bool candidateUnsupported(const QString &jobId) const;
    // The runtime binding as the scene shell and the tests see it.
    [[nodiscard]] const AuthoringRuntimeBinding &binding() const { return *_binding; }

    // Quality views.
    [[nodiscard]] std::optional<AuthoringQualityView> qualityFor(const QString &jobId) const;
    [[nodiscard]] bool qualityLoading(const QString &jobId) const { return _qualityLoading.contains(jobId); }
    [[nodiscard]] bool qualityFailed(const QString &jobId) const { return _qualityFailed.contains(jobId); }
    QCoro::Task<void> loadQualityExplicit(QString jobId);

    // Commands.
    QCoro::Task<void> recover();
    QCoro::Task<void> createExplicit(AuthoringMode mode, QString prompt, std::optional<AuthoringScope> scope);
    QCoro::Task<void> cancelCreateExplicit();
    QCoro::Task<void> retryCreateExplicit();
    QCoro::Task<void> applyExplicit(bool acceptVisualWarnings, QString jobId, QString previewToken);
    QCoro::Task<void> retryApplyExplicit();
    QCoro::Task<void> refreshAppliedExplicit();
    QCoro::Task<void> viewExplicit(QString jobId);
    QCoro::Task<void> selectCurrentExplicit();
    QCoro::Task<void> cancelJobExplicit(QString jobId);
    QCoro::Task<void> discardExplicit(QString jobId, std::int64_t revision);
    QCoro::Task<void> checkDecisionExplicit();

    // The poll schedule, for the tests of its waits.
    [[nodiscard]] const AuthoringPollSchedule &pollSchedule() const { return _poll; }

signals:
    // Something the views show changed.
    void changed();

private:
    using Check = std::function<bool()>;

    [[nodiscard]] bool _canRead() const;
    [[nodiscard]] bool _createPending(const AuthoringCreateOperation &operation) const;
    [[nodiscard]] Check _currentCheck() const;
    [[nodiscard]] AuthoringOperationContext _context();
    [[nodiscard]] AuthoringJournalEntry _entry(AuthoringJournalKind kind, const QString &operationId,
                                               std::optional<QString> jobId = std::nullopt,
                                               std::optional<std::int64_t> expectedRevision = std::nullopt) const;
    [[nodiscard]] IsoInstant _localNow() const;
    [[nodiscard]] std::optional<QString> _newOperationId();

    void _changed();
    void _failed(std::exception_ptr error);
    // Drops what was read of the island's jobs: availability, recovery, summaries and quality.
    void _forgetReads();
    void _revokeAuthoringAccess();
    void _invalidateRefresh();
    void _acceptSummary(const AuthoringSummary &summary);
    void _retireResolvedCreates();
    void _trimSummaries();
    void _removeSummary(const QString &jobId);
    void _orphanOperations();
    void _replaceRecoveryFlight();
    void _schedule();
    void _restoreEntry(const AuthoringJournalEntry &entry);

    QCoro::Task<void> _recover(bool automatic);
    QCoro::Task<void> _recoveryRun(bool automatic);
    QCoro::Task<void> _readAvailability(QString islandId, Check current);
    QCoro::Task<void> _readRecovery(QString islandId, Check current);
    QCoro::Task<void> _runDecision(QString jobId, bool cancel, std::optional<std::int64_t> revision);
    // The current create's step (send or cancel), then the next poll.
    QCoro::Task<void> _onCurrentCreate(QCoro::Task<void> (AuthoringCreateOperation::*step)());
    QCoro::Task<void> _sendApply(std::shared_ptr<AuthoringApplyOperation> operation);
    QCoro::Task<void> _selectCurrent();

    [[nodiscard]] std::shared_ptr<AuthoringCreateOperation> _createOperation(const QString &operationId) const;
    [[nodiscard]] std::shared_ptr<AuthoringApplyOperation> _applyOperation(const QString &operationId) const;
    [[nodiscard]] QByteArray _snapshot() const;

    Dependencies _deps;
    std::shared_ptr<AuthoringRuntimeBinding> _binding;
    async::SingleFlight<void> _recoveryFlight;
    quint64 _recoveryFlightEpoch = 0;
    std::shared_ptr<AuthoringRefreshFlight> _refreshFlight;
    AuthoringPollSchedule _poll;

    // In insertion order (map order of the operations).
    std::vector<std::shared_ptr<AuthoringCreateOperation>> _creates;
    std::vector<std::shared_ptr<AuthoringApplyOperation>> _applies;
    QHash<QString, AuthoringSummary> _summaries;
    QList<QString> _summaryOrder; // insertion order of the summary cache
    QHash<QString, std::int64_t> _unsupportedRevisions;
    QHash<QString, AuthoringQualityView> _qualityViews;
    QSet<QString> _qualityLoading;
    QSet<QString> _qualityFailed;
    QSet<QString> _usedOperationIds;
    std::shared_ptr<AuthoringDecisionIntents> _decisions;

    std::optional<QString> _actorId;
    std::optional<QString> _islandId;
    quint64 _identityGeneration = 0;
    quint64 _activityGeneration = 0;
    bool _disposed = false;
    bool _foreground = true;
    bool _accessRevoked = false;
    std::shared_ptr<AuthoringCreateOperation> _currentCreate;
    std::shared_ptr<AuthoringApplyOperation> _currentApply;
    std::optional<AuthoringAvailability> _availability;
    std::optional<async::Millis> _availabilityReadAt; // monotonic
    std::optional<AuthoringRecovery> _recovery;
    std::optional<QString> _lastAcceptedJobId;
    std::optional<QString> _viewedJobId;
    std::optional<AuthoringContinuityFailure> _failure;
    AuthoringReadStatus _availabilityStatus = AuthoringReadStatus::idle;
    AuthoringReadStatus _recoveryStatus = AuthoringReadStatus::idle;
    std::optional<AuthoringContinuityFailure> _availabilityFailure;
    std::optional<AuthoringContinuityFailure> _recoveryFailure;
    std::chrono::milliseconds _serverClockOffset{0};
    bool _automaticRecoveryRunning = false;
    bool _journalRestored = false;
    QByteArray _published;
};
