#pragma once

// OpsConsoleController: the nine console sections over one OpsConsoleState. It does no work of
// its own: full loads, next pages and the operator's writes go to their coordinators, which
// share the state through one OpsConsoleStore. None of the operations throws an ApiFailure:
// failures land in the state. After dispose() results still in flight change nothing.

#include "features/ops/controllers/ops_console_state.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class OpsConsoleActionRunner;
class OpsConsoleLoadCoordinator;
class OpsConsolePaginationCoordinator;
class OpsModerationMutationCoordinator;
class OpsRepository;
class OpsSystemAdminMutationCoordinator;

class OpsConsoleController final : public QObject {
    Q_OBJECT

public:
    explicit OpsConsoleController(std::shared_ptr<OpsRepository> repository);
    ~OpsConsoleController() override;

    [[nodiscard]] const OpsConsoleState &state() const;

    // Reloads all nine sections from their first pages (also the page's refresh).
    QCoro::Task<void> load();
    QCoro::Task<void> loadMoreReports();
    QCoro::Task<void> loadMoreUsers();
    QCoro::Task<void> loadMoreIslands();
    QCoro::Task<void> loadMoreMonitoringEvents();
    QCoro::Task<void> loadMoreAuditLogs();

    QCoro::Task<void> banUser(QString userId);
    QCoro::Task<void> unbanUser(QString userId);
    QCoro::Task<void> updateReportStatus(QString reportId, QString status);
    QCoro::Task<void> archiveVoiceBubble(QString voiceBubbleId, QString reason);
    QCoro::Task<void> restoreVoiceBubble(QString voiceBubbleId, QString reason);
    QCoro::Task<void> createSystemAdmin(QString userId, QString role, QString reason);
    QCoro::Task<void> updateSystemAdmin(QString systemAdminId, QString reason, std::optional<QString> role = {},
                                        std::optional<QString> status = {});
    QCoro::Task<void> revokeSystemAdmin(QString systemAdminId, QString reason);

    void dispose();
    [[nodiscard]] bool isDisposed() const;

signals:
    void changed();

private:
    std::shared_ptr<OpsConsoleStore> _store;
    std::shared_ptr<OpsConsoleActionRunner> _runner;
    std::unique_ptr<OpsConsoleLoadCoordinator> _loadCoordinator;
    std::unique_ptr<OpsConsolePaginationCoordinator> _paginationCoordinator;
    std::unique_ptr<OpsModerationMutationCoordinator> _moderationCoordinator;
    std::unique_ptr<OpsSystemAdminMutationCoordinator> _systemAdminCoordinator;
};
