#pragma once

// The AI finance document for a time window: the port and its API implementation over
// GET /ops/ai/finance with a fresh stored-token supplier. `from` and `to` are sent only when
// present, as given. Reader failures pass out as the reader's FormatError.

#include "features/ops/ai_finance/finance_models.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AuthTokenStorage;
class VantrelApiClient;

class AiFinanceRepository {
public:
    virtual ~AiFinanceRepository() = default;
    virtual QCoro::Task<FinanceData> fetch(std::optional<QString> from, std::optional<QString> to) = 0;
};

class ApiAiFinanceRepository final : public AiFinanceRepository {
public:
    ApiAiFinanceRepository(std::shared_ptr<VantrelApiClient> client, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<FinanceData> fetch(std::optional<QString> from, std::optional<QString> to) override;

private:
    std::shared_ptr<VantrelApiClient> _client;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
