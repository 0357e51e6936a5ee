#pragma once

// The operations agent's endpoints under /ops/agent/ as the controller uses them. Failures are
// thrown: ApiFailure from the client, FormatError from the decoders.

#include "features/ops/ops_agent/agent_records.h"

#include "shared/json/json_fwd.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AgentRepository {
public:
    virtual ~AgentRepository() = default;

    virtual QCoro::Task<AgentStatus> status() = 0;
    virtual QCoro::Task<AgentIncidents> incidents(std::optional<QString> cursor) = 0;
    virtual QCoro::Task<AgentIncident> incident(QString id) = 0;
    virtual QCoro::Task<AgentReport> report(QString id) = 0;
    virtual QCoro::Task<QList<AgentMaintenance>> maintenance() = 0;
    virtual QCoro::Task<AgentPolicy> policy() = 0;
    // `path` is relative to /ops/agent/ with its ids already encoded; `body` is a JSON object.
    // The answer's payload is ignored.
    virtual QCoro::Task<void> write(QString path, Json body, bool put) = 0;
};
