#pragma once

#include "features/client_update/domain/client_release_policy.h"

#include <qcoro/qcorotask.h>

// Where the client-update gate asks whether this build may run.
class ClientReleasePolicyRepository {
public:
    virtual ~ClientReleasePolicyRepository() = default;
    // Throws ApiFailure for transport and HTTP failures, FormatError for a malformed policy.
    [[nodiscard]] virtual QCoro::Task<ClientReleasePolicy> fetch() = 0;
};
