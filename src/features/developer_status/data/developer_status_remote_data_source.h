#pragma once

#include "features/developer_status/data/developer_status_dto.h"

#include <qcoro/qcorotask.h>

// Fetches the wire form of the developer status.
class DeveloperStatusRemoteDataSource {
public:
    virtual ~DeveloperStatusRemoteDataSource() = default;
    [[nodiscard]] virtual QCoro::Task<DeveloperStatusDto> fetchStatus() = 0;
};
