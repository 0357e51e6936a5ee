#pragma once

// The AI provider key slots: the port and its API implementation. The catalogue is
// GET /ops/ai/keys; a write is PUT /ops/ai/keys/{scope} with the scope percent-encoded as one
// path segment, sent once (the API client never replays a PUT) and judged by success alone.

#include "features/ops/ops_keys/key_models.h"

#include <qcoro/qcorotask.h>

#include <memory>

class AuthTokenStorage;
class VantrelApiClient;

class OpsKeysRepository {
public:
    virtual ~OpsKeysRepository() = default;
    virtual QCoro::Task<OpsKeyCatalog> catalog() = 0;
    virtual QCoro::Task<void> write(QString scope, Json body) = 0;
};

class ApiOpsKeysRepository final : public OpsKeysRepository {
public:
    ApiOpsKeysRepository(std::shared_ptr<VantrelApiClient> client, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<OpsKeyCatalog> catalog() override;
    QCoro::Task<void> write(QString scope, Json body) override;

    // "/ops/ai/keys/" and the scope as one percent-encoded segment.
    [[nodiscard]] static QString writePath(const QString &scope);

private:
    std::shared_ptr<VantrelApiClient> _client;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
