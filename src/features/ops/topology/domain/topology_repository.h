#pragma once

#include <qcoro/qcorotask.h>

struct TopologySnapshot;

// The service topology; throws ApiFailure on failure.
class TopologyRepository {
public:
    virtual ~TopologyRepository() = default;
    virtual QCoro::Task<TopologySnapshot> fetch() = 0;
};
