#pragma once

// Grants, changes and revokes system administrators. A blank target (the user id of a grant,
// the administrator id otherwise) is refused first, then a blank reason; the returned
// administrator replaces its entry in place or comes first in the list.

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class OpsConsoleActionRunner;
class OpsConsoleStore;
class OpsRepository;

class OpsSystemAdminMutationCoordinator final {
public:
    OpsSystemAdminMutationCoordinator(std::shared_ptr<OpsRepository> repository, std::shared_ptr<OpsConsoleStore> store,
                                      std::shared_ptr<OpsConsoleActionRunner> runner);

    QCoro::Task<void> create(QString userId, QString role, QString reason);
    QCoro::Task<void> update(QString systemAdminId, QString reason, std::optional<QString> role,
                             std::optional<QString> status);
    QCoro::Task<void> revoke(QString systemAdminId, QString reason);

private:
    // True when the target and the reason pass; otherwise records the validation failure.
    bool validate(const QString &target, const QString &reason);

    std::shared_ptr<OpsRepository> _repository;
    std::shared_ptr<OpsConsoleStore> _store;
    std::shared_ptr<OpsConsoleActionRunner> _runner;
};
