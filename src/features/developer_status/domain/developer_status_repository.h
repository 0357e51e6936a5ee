#pragma once

#include "features/developer_status/domain/developer_status.h"

#include <qcoro/qcorotask.h>

// Reads the developer status of the service API.
class DeveloperStatusRepository {
public:
    virtual ~DeveloperStatusRepository() = default;
    [[nodiscard]] virtual QCoro::Task<DeveloperStatus> fetchStatus() = 0;
};
